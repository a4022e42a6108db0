#!/usr/bin/env bash
# sim-run.sh SIM TOOLS IMAGE DESCRIPTION OUT: the scenario on the build
# machine, against zel_eep_sim serving a copy of IMAGE with the protection
# off (the lock file reads "unlocked", as the guest's plain lock file does),
# run by the same busybox shell and applets as in the guest, with TOOLS'
# zel_eep and zel_eep_image. The transcript goes to OUT.
#
# It runs in a mount namespace of its own with an empty /run, as the guest
# has: the programs' run-time files are then the scenario's alone.
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  exec unshare -m --propagation private bash "$0" --inside "$@"
fi
shift
sim=$1
tools=$2
image=$3
description=$4
out=$5
here=$(cd "$(dirname "$0")" && pwd)
mount -t tmpfs tmpfs /run

dir=$(mktemp -d)
trap 'fusermount3 -u "$dir/dev" 2>/dev/null || true; rm -rf "$dir"' EXIT
trap 'exit 1' TERM INT HUP
mkdir "$dir/dev" "$dir/bin"
for applet in $(/bin/busybox --list); do
  ln -s /bin/busybox "$dir/bin/$applet"
done
ln -s "$tools/zel_eep" "$dir/bin/zel_eep"
ln -s "$tools/zel_eep_image" "$dir/bin/zel_eep_image"
cp "$image" "$dir/image.bin"
cp "$description" "$dir/sample.json"
cp "$image" "$dir/served.bin"
"$sim" --daemon --lock unlocked "$dir/served.bin" "$dir/dev"
printf 'eeprom_file = %s\nlock_file = %s\n' "$dir/dev/eeprom" "$dir/dev/lock" >"$dir/zel_eep.conf"
env -i PATH="$dir/bin" ZEL_EEP_CONF="$dir/zel_eep.conf" EEPROM="$dir/dev/eeprom" \
  LOCK="$dir/dev/lock" IMAGE="$dir/image.bin" DESCRIPTION="$dir/sample.json" RUN_DIR=/run \
  /bin/busybox sh "$here/scenario.sh" "$dir/work" >"$out" 2>&1
