# shellcheck shell=bash disable=SC2034 # boot_accel, boot_why and boot_seconds are for the caller
# Sourced by scripts/kernel-test.sh: boots the test guest under KVM only
# once KVM has shown that it runs it, else under TCG, within a bound.
#
# A /dev/kvm that can be opened is no proof: the KVM of a nested hypervisor
# may take the guest and run nothing, and the guest then prints nothing
# until the bound ends it. The proof is the guest's first console line
# (the kernel's first message) within a short wait; without it the KVM run
# is ended and the same run starts under TCG, which gets the same proof.
#
# Settings, from the environment:
#   ZEL_KERNEL_KVM_DEVICE   the KVM device tried when writable (/dev/kvm)
#   ZEL_KERNEL_KVM_WAIT     seconds KVM has for the first console line (20)
#   ZEL_KERNEL_TCG_WAIT     seconds TCG has for it (90)
#   ZEL_KERNEL_QEMU_KVM     the program of the KVM run (qemu-system-x86_64)
#   ZEL_KERNEL_QEMU_TCG     the program of the TCG run (qemu-system-x86_64)
# The two programs are settings so that a test can put a qemu that prints
# nothing in KVM's place.

# boot_attempt ACCEL PROGRAM WAIT LIMIT CONSOLE QEMU-ARGS...: runs PROGRAM
# -accel ACCEL QEMU-ARGS for at most LIMIT seconds. Status 0 when the guest
# printed within WAIT seconds (then the run goes on to its end or LIMIT),
# 2 when it printed nothing: PROGRAM ended first (boot_ended holds its
# status) or was ended after WAIT seconds (boot_ended empty).
boot_attempt() {
  local accel=$1 program=$2 wait=$3 limit=$4 console=$5 pid begin=$SECONDS result=0
  shift 5
  boot_ended=""
  : >"$console"
  timeout "$limit" "$program" -accel "$accel" "$@" &
  pid=$!
  while [ ! -s "$console" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || result=$?
      # A line may have come just before the end.
      [ -s "$console" ] && return 0
      boot_ended=$result
      return 2
    fi
    if [ $((SECONDS - begin)) -ge "$wait" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" || true
      return 2
    fi
    sleep 0.1
  done
  boot_seconds=$((SECONDS - begin))
  wait "$pid" || echo "kernel: qemu ($accel) ended with status $?"
  return 0
}

# boot_guest CONSOLE LIMIT QEMU-ARGS...: the guest run under KVM or TCG,
# the whole of it (KVM's attempt included) within LIMIT seconds. Sets
# boot_accel (kvm or tcg) and boot_why. Status 0 when a guest ran, 1 when
# neither printed a line (boot_why says why).
boot_guest() {
  local console=$1 limit=$2 start=$SECONDS kvm_wait=${ZEL_KERNEL_KVM_WAIT:-20}
  local tcg_wait=${ZEL_KERNEL_TCG_WAIT:-90} device=${ZEL_KERNEL_KVM_DEVICE:-/dev/kvm} kvm_failed
  shift 2
  boot_why=""
  if [ -w "$device" ]; then
    echo "kernel: trying KVM ($device is writable): the guest's first console line within $kvm_wait s, else TCG"
    if boot_attempt kvm "${ZEL_KERNEL_QEMU_KVM:-qemu-system-x86_64}" "$kvm_wait" "$limit" "$console" "$@"; then
      boot_accel=kvm
      boot_why="KVM printed the guest's first console line after $boot_seconds s"
      return 0
    fi
    if [ -n "$boot_ended" ]; then
      kvm_failed="KVM: qemu ended with status $boot_ended before the guest printed a line"
    else
      kvm_failed="KVM: the guest printed nothing within $kvm_wait s"
    fi
    echo "kernel: $kvm_failed; the same run under TCG"
    boot_why="$kvm_failed, so TCG"
  else
    boot_why="no writable $device, so TCG"
  fi
  boot_accel=tcg
  boot_ended=""
  limit=$((limit - (SECONDS - start)))
  if [ "$limit" -lt 1 ] || ! boot_attempt tcg "${ZEL_KERNEL_QEMU_TCG:-qemu-system-x86_64}" "$tcg_wait" "$limit" \
    "$console" "$@"; then
    if [ -n "$boot_ended" ]; then
      boot_why="$boot_why; TCG: qemu ended with status $boot_ended before the guest printed a line"
    else
      boot_why="$boot_why; TCG: the guest printed nothing within $tcg_wait s"
    fi
    return 1
  fi
  return 0
}
