#!/usr/bin/env bash
# The programs against the Linux kernel's own EEPROM driver: Debian's
# kernel booted under qemu-system-x86_64 (KVM when there is /dev/kvm, else
# TCG) from a generated initramfs, with i2c-stub standing for the bus and
# at24 for the driver. The guest runs tests/kernel/scenario.sh on a 24c04
# (512 bytes) and a 24c08 (1024 bytes), and on the 24c04 once more with the
# PowerPC build under qemu-ppc when there is one; the build machine runs the
# same scenario against zel_eep_sim serving the same images. Every
# transcript must equal the simulator's, byte for byte (diff), or the run
# fails.
#
# Programs: the host build (ZEL_KERNEL_HOST_BUILD, default build/host; its
# zel_eep, zel_eep_image and zel_eep_sim are built when missing) and a
# PowerPC build (ZEL_KERNEL_PPC_BUILD, default the static release build that
# the ppc preset's package tests make, else build/release-ppc-static, else
# build/ppc; the PowerPC run is skipped, and says so, without one, or with
# ZEL_KERNEL_PPC=0: under the emulator inside the emulated guest each
# command takes seconds). Dynamic programs take their shared libraries along.
# The kernel package and qemu-user-static are downloaded (apt-get download)
# and unpacked, never installed, into ZEL_EEP_KERNEL_CACHE (default
# ~/.cache/zel_eep-kernel). Results stay in build/kernel-test/.
#
# The whole run takes at most ZEL_KERNEL_LIMIT seconds (default 1200): the
# guest gets what the preparations left of it, 900 s at most.
#
# Exit 0 all equal, 1 a difference or a failure, 77 the machine cannot boot
# the guest (no qemu-system, no kernel package, neither KVM nor TCG prints
# the guest's first console line): said in one line, the last, and exit 1
# instead when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage_limit=${ZEL_KERNEL_LIMIT:-1200}
. scripts/need-packages.sh
. tests/kernel/boot.sh

cannot() {
  if [ "${CI:-}" = true ]; then
    echo "kernel: FAILED: cannot boot the test guest: $* (required when CI=true)"
    exit 1
  fi
  echo "kernel: skipped: cannot boot the test guest: $*"
  exit 77
}

need_packages qemu-system-x86 busybox-static cpio binutils fuse3 ||
  echo "kernel: could not install the packages it needs"
qemu-system-x86_64 --version >/dev/null 2>&1 || cannot "no qemu-system-x86_64 (Debian: qemu-system-x86)"
readelf -h /bin/busybox >/dev/null 2>&1 || cannot "no /bin/busybox (busybox-static)"
if readelf -l /bin/busybox | grep -q 'program interpreter'; then
  cannot "/bin/busybox is linked dynamically (Debian: busybox-static)"
fi
[ -e /dev/fuse ] || cannot "no /dev/fuse for the simulator"
[ "$(id -u)" -eq 0 ] || cannot "not root: the simulator's run needs a mount namespace of its own"

host=${ZEL_KERNEL_HOST_BUILD:-build/host}
# The PowerPC programs: the static release build the PowerPC tests make for
# the static package, else a static release build, else the PowerPC test
# build's own (dynamic) programs.
ppc=""
for dir in ${ZEL_KERNEL_PPC_BUILD:-build/ppc-deb-static build/release-ppc-static build/ppc}; do
  if [ -x "$dir/zel_eep" ] && [ -x "$dir/zel_eep_image" ]; then
    ppc=$dir
    break
  fi
done
cache=${ZEL_EEP_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zel_eep-kernel}
out=$root/build/kernel-test
rm -rf "$out"
mkdir -p "$out/root"

if [ ! -x "$host/zel_eep" ] || [ ! -x "$host/zel_eep_image" ] || [ ! -x "$host/zel_eep_sim" ]; then
  echo "=== building zel_eep, zel_eep_image and zel_eep_sim in $host"
  if [ "$host" = build/host ]; then
    cmake --preset host >/dev/null
  else
    cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$host" --target zel_eep zel_eep_image zel_eep_sim
fi
host=$(cd "$host" && pwd)

# The kernel the distribution installs now: the meta package's dependency
# (the package lists fetched first where there are none yet).
current_kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}
kernel_package=$(current_kernel)
if [ -z "$kernel_package" ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  kernel_package=$(current_kernel)
fi
kernel_dir=""
if [ -n "$kernel_package" ]; then
  kernel_dir=$(bash tests/kernel/fetch.sh "$cache" "$kernel_package") || kernel_dir=""
fi
if [ -z "$kernel_dir" ]; then
  # Offline: the newest kernel fetched before.
  kernel_dir=$(find "$cache" -maxdepth 1 -name 'linux-image-*' 2>/dev/null | sort -V | tail -n 1)
fi
[ -n "$kernel_dir" ] || cannot "no Debian kernel package (linux-image-amd64) to download"
files=("$kernel_dir"/boot/vmlinuz-*)
vmlinuz=${files[0]}
files=("$kernel_dir"/lib/modules/*)
moddir=${files[0]}
kernel_version=$(basename "$moddir")

. tests/kernel/initramfs.sh
guest=$out/root
add_busybox "$guest"
# i2c-stub answers at 0x50 to 0x53: a 24c08 uses all four, a 24c04 two.
add_modules "$guest" "$moddir" at24 i2c-stub=chip_addr=0x50,0x51,0x52,0x53
add_program "$guest" tools/zel_eep "$host/zel_eep"
add_program "$guest" tools/zel_eep_image "$host/zel_eep_image"
cp tests/kernel/init.sh "$guest/init"
cp tests/kernel/scenario.sh "$guest/scenario.sh"
chmod 755 "$guest/init"
mkdir -p "$guest/images" "$guest/etc" "$guest/proc" "$guest/sys" "$guest/dev" "$guest/run" "$guest/tmp"
cp image/examples/sample.json "$guest/images/sample.json"
"$host/zel_eep_image" create image/examples/sample.json "$guest/images/eeprom-512.bin"
"$host/zel_eep_image" create --size 1024 image/examples/sample.json "$guest/images/eeprom-1024.bin"
cat >"$guest/runs" <<EOF
x86-24c04 24c04 eeprom-512.bin /tools
x86-24c08 24c08 eeprom-1024.bin /tools
EOF
declare -A reference=([x86-24c04]=sim-512 [x86-24c08]=sim-1024)

# The PowerPC programs under the user-mode emulator in the guest.
ppc_note=""
if [ "${ZEL_KERNEL_PPC:-1}" = 0 ]; then
  ppc_note="PowerPC run skipped: ZEL_KERNEL_PPC=0"
elif [ -n "$ppc" ]; then
  qemu_ppc=$(command -v qemu-ppc-static || true)
  if [ -z "$qemu_ppc" ]; then
    qemu_dir=$(bash tests/kernel/fetch.sh "$cache" qemu-user-static) || qemu_dir=""
    [ -z "$qemu_dir" ] || qemu_ppc=$qemu_dir/usr/bin/qemu-ppc-static
  fi
  if [ -n "$qemu_ppc" ] && [ -x "$qemu_ppc" ]; then
    sysroot=${ZEL_CROSS_SYSROOT:-/usr/powerpc-linux-gnu}
    cp "$qemu_ppc" "$guest/bin/qemu-ppc-static"
    for program in zel_eep zel_eep_image; do
      add_program "$guest" "ppc/$program" "$ppc/$program" "$sysroot"
      mkdir -p "$guest/ppc/bin"
      printf '#!/bin/sh\nexec qemu-ppc-static -L /sysroot -0 %s /ppc/%s "$@"\n' "$program" "$program" \
        >"$guest/ppc/bin/$program"
      chmod 755 "$guest/ppc/bin/$program"
    done
    echo "ppc-24c04 24c04 eeprom-512.bin /ppc/bin" >>"$guest/runs"
    reference[ppc-24c04]=sim-512
    echo "=== PowerPC programs from $ppc"
  else
    ppc_note="PowerPC run skipped: no qemu-ppc-static (qemu-user-static)"
  fi
else
  ppc_note="PowerPC run skipped: no PowerPC build (ZEL_KERNEL_PPC_BUILD, build/ppc)"
fi
bash tests/kernel/initramfs.sh "$out/initramfs.gz" "$guest"

# The simulator's transcripts, while the guest boots; in a process group of
# their own, ended at once when no guest runs.
# shellcheck disable=SC2016 # the arguments are expanded by the inner shell
setsid bash -c '
  for size in 512 1024; do
    bash tests/kernel/sim-run.sh "$1/zel_eep_sim" "$1" "$2/images/eeprom-$size.bin" \
      image/examples/sample.json "$3/sim-$size.txt" || echo "kernel: simulator run $size failed"
  done' sim-runs "$host" "$guest" "$out" >"$out/sim.log" 2>&1 &
sim_pid=$!

echo "=== booting $kernel_version under qemu-system-x86_64"
start=$(date +%s)
: >"$out/transfer.log"
guest_limit=$((stage_limit - SECONDS))
[ "$guest_limit" -le 900 ] || guest_limit=900
[ "$guest_limit" -ge 1 ] || guest_limit=1
booted=1
# no_timer_check: under TCG on a loaded machine the kernel's check of the
# timer interrupt can miss its ticks and panic; the timer works all the same.
boot_guest "$out/console.log" "$guest_limit" -m 512 -smp 1 -nodefaults -display none \
  -no-reboot -kernel "$vmlinuz" -initrd "$out/initramfs.gz" \
  -append "console=ttyS0 panic=-1 no_timer_check" \
  -serial "file:$out/console.log" -serial "file:$out/transfer.log" || booted=0
seconds=$(($(date +%s) - start))
if [ "$booted" = 0 ]; then
  kill -TERM -- -"$sim_pid" 2>/dev/null || true
  wait "$sim_pid" || true
  cannot "neither KVM nor TCG ran it ($boot_why)"
fi
echo "kernel: qemu $boot_accel: $boot_why"
wait "$sim_pid" || true
cat "$out/sim.log"
tr -d '\r' <"$out/console.log" | grep '^guest: ' || true

mkdir -p "$out/guest"
tr -d '\r' <"$out/transfer.log" | sed -n '/^--- transcripts begin$/,/^--- transcripts end$/p' |
  sed '1d;$d' | base64 -d | tar -x -C "$out/guest" 2>/dev/null || true

status=0
results=()
while read -r name _; do
  ref=$out/${reference[$name]}.txt
  if [ ! -s "$out/guest/$name.txt" ]; then
    results+=("$name: FAILED (no transcript from the guest; console: $out/console.log)")
    status=1
  elif [ ! -s "$ref" ]; then
    results+=("$name: FAILED (no transcript from the simulator: $out/sim.log)")
    status=1
  elif diff -u --label "simulator ${reference[$name]}" --label "kernel $name" \
    "$ref" "$out/guest/$name.txt" >"$out/$name.diff"; then
    results+=("$name: same as the simulator ($(grep -c '^\$ ' "$ref") commands)")
  else
    cat "$out/$name.diff"
    results+=("$name: DIFFERS from the simulator ($out/$name.diff)")
    status=1
  fi
done <"$guest/runs"
if [ $status -ne 0 ] && [ ! -s "$out/guest/x86-24c04.txt" ]; then
  echo "=== guest console (last lines)"
  tr -d '\r' <"$out/console.log" | tail -n 30
fi

echo "=== kernel summary: Linux $kernel_version, qemu $boot_accel ($boot_why), $seconds s from boot to power-off"
printf '%s\n' "${results[@]}"
[ -z "$ppc_note" ] || echo "$ppc_note"
if [ $status -eq 0 ]; then echo "kernel: passed"; else echo "kernel: FAILED"; fi
exit $status
