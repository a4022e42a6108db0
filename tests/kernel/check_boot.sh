#!/usr/bin/env bash
# check_boot.sh: how the real-driver stage picks KVM or TCG (boot.sh), with
# stand-ins for qemu that print the guest's first console line, print
# nothing, or fail at once. KVM is used only once it printed; a KVM that
# prints nothing or fails gives the same run under TCG; when neither prints,
# the run says why and ends within the two waits, not at the stage's bound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/boot.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The stand-ins take qemu's arguments and write to the first serial file.
fake() {  # NAME BODY: BODY runs with $console set
  cat >"$dir/$1" <<EOF
#!/usr/bin/env bash
console=""
for arg in "\$@"; do
  case \$arg in file:*) [ -n "\$console" ] || console=\${arg#file:} ;; esac
done
echo "\$(basename "\$0") \$*" >>"$dir/calls"
echo \$\$ >>"$dir/pids"
$2
EOF
  chmod 755 "$dir/$1"
}
fake prints 'echo "Linux version 6.1.0" >"$console"; echo "guest: done" >>"$console"'
fake silent 'exec sleep 300'
fake fails 'echo "Could not access KVM kernel module" >&2; exit 1'
fake hangs 'echo "Linux version 6.1.0" >"$console"; exec sleep 300'
: >"$dir/kvm"

export ZEL_KERNEL_KVM_WAIT=2 ZEL_KERNEL_TCG_WAIT=3
failures=0
# KVM TCG LIMIT | status accel why (a pattern) | programs started | at most
# seconds: well below the limit of 60, against waiting for it; the fakes
# end at once or after the waits of 2 and 3 s.
cases=(
  "prints  silent 60 | 0 kvm KVM printed the guest's first console line after ? s | prints | 30"
  "silent  prints 60 | 0 tcg KVM: the guest printed nothing within 2 s, so TCG | silent prints | 30"
  "fails   prints 60 | 0 tcg KVM: qemu ended with status 1 before the guest printed a line, so TCG | fails prints | 30"
  "none    prints 60 | 0 tcg no writable $dir/none, so TCG | prints | 30"
  "silent  silent 60 | 1 tcg KVM: the guest printed nothing within 2 s, so TCG; TCG: the guest printed nothing within 3 s | silent silent | 30"
  "silent  hangs 4 | 0 tcg KVM: the guest printed nothing within 2 s, so TCG | silent hangs | 30"
)
for case in "${cases[@]}"; do
  IFS='|' read -r given expected calls most <<<"$case"
  read -r kvm tcg limit <<<"$given"
  : >"$dir/calls"
  : >"$dir/pids"
  device=$dir/kvm
  [ "$kvm" != none ] || device=$dir/none
  begin=$SECONDS
  status=0
  ZEL_KERNEL_KVM_DEVICE=$device ZEL_KERNEL_QEMU_KVM=$dir/$kvm ZEL_KERNEL_QEMU_TCG=$dir/$tcg \
    boot_guest "$dir/console" "$limit" -m 512 -serial "file:$dir/console" -serial "file:$dir/transfer" \
    >"$dir/out" 2>>"$dir/err" || status=$?
  took=$((SECONDS - begin))
  got="$status $boot_accel $boot_why"
  used=$(cut -d' ' -f1 "$dir/calls" | tr '\n' ' ')
  # shellcheck disable=SC2053,SC2086 # expected is a pattern of words
  if [[ $got != $(echo $expected) ]] || [ "$used" != "$(echo $calls) " ] || [ "$took" -gt "$most" ]; then
    echo "FAILED: KVM $kvm, TCG $tcg, limit $limit"
    echo "  expected: $(echo $expected); programs: $(echo $calls); at most $most s"
    echo "  got:      $got; programs: $used; $took s"
    sed 's/^/  output: /' "$dir/out"
    failures=$((failures + 1))
  fi
  # Every run asked for its accelerator.
  if [ "$kvm" != none ] && ! grep -q "^$kvm -accel kvm " "$dir/calls"; then
    echo "FAILED: KVM $kvm: not started with -accel kvm"
    failures=$((failures + 1))
  fi
  # No qemu outlives its attempt.
  while read -r pid; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "FAILED: KVM $kvm, TCG $tcg: a qemu left running"
      kill "$pid"
      failures=$((failures + 1))
    fi
  done <"$dir/pids"
done
[ "$failures" -eq 0 ] && echo "boot: every case as expected"
exit $((failures > 0))
