#!/usr/bin/env bash
# Builds the tool, the image tool and the simulated controller device
# (zel_eep_sim), mounts the device on sim/dev with sim/eeprom.bin as its
# EEPROM (the sample controller made by zel_eep_image from
# image/examples/sample.json: production data, valid checksums, protection
# on), and runs a tour of the tool against it.
# The device stays mounted afterwards; running this again replaces it.
# Where FUSE cannot be used, plain files stand in for the device, and the
# tour says what they cannot show: a plain file is no protection switch.
#
#   bash scripts/try-it.sh          build, (re)start the device, run the tour
#   bash scripts/try-it.sh --stop   unmount the device and stop the simulator
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
. scripts/need-packages.sh

sim="$repo/sim"
dev="$sim/dev"
log="$sim/device.log"
build="$repo/build/try"

# Unmounting ends the simulator; it releases the image as it exits, and
# zel_eep_image waits for that.
stop_device() {
  fusermount3 -u -z "$dev" 2>/dev/null || true
}

# Starts the simulator in the background; --daemon returns once the device
# answers. On failure prints why and returns 1.
start_device() {
  if [ ! -x "$build/zel_eep_sim" ]; then
    echo "zel_eep_sim was not built (libfuse3 missing)"
    return 1
  fi
  if [ ! -e /dev/fuse ]; then
    echo "this machine has no /dev/fuse"
    return 1
  fi
  mkdir -p "$dev"
  : >"$log"
  "$build/zel_eep_sim" --daemon --log "$log" "$sim/eeprom.bin" "$dev" </dev/null 2>&1
}

if [ "${1:-}" = "--stop" ]; then
  stop_device
  echo "The simulated controller in $dev is stopped."
  exit 0
fi

need_packages cmake ninja-build g++ pkg-config fuse3 libfuse3-dev nlohmann-json3-dev
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DZEL_EEP_SIMULATOR=ON -DZEL_EEP_CONF_PATH="$sim/zel_eep.conf" && cmake --build "$build"; } >"$build/try-it-build.log" 2>&1; then
  cat "$build/try-it-build.log"
  echo "The build failed."
  exit 1
fi

mkdir -p "$sim"
stop_device
"$build/zel_eep_image" create image/examples/sample.json "$sim/eeprom.bin"
if reason=$(start_device); then
  on_device=1
  printf 'eeprom_file = %s\nlock_file = %s\n' "$dev/eeprom" "$dev/lock" >"$sim/zel_eep.conf"
  echo "Simulated controller mounted on $dev (EEPROM image $sim/eeprom.bin, log $log)."
else
  on_device=0
  # The tool writes its word over the start of the lock file, as the
  # device's switch takes it; a plain file keeps the rest of the old word
  # ("vmkd" over "locked" leaves "vmkded"). Reading "unlocked", the lock
  # file is left alone: the tool writes without lifting a protection.
  rm -f "$sim/lock"
  printf 'unlocked\n' >"$sim/lock"
  printf 'eeprom_file = %s\nlock_file = %s\n' "$sim/eeprom.bin" "$sim/lock" >"$sim/zel_eep.conf"
  echo "FUSE cannot be used here: $reason."
  echo "Plain files stand in for the controller: $sim/eeprom.bin and $sim/lock."
  echo "A plain file is no write-protection switch: it cannot turn \"vmkd\" into \"unlocked\""
  echo "and \"lock\" into \"locked\". So $sim/lock reads \"unlocked\" and the tool leaves it"
  echo "alone. This tour cannot show the protection lifted and restored around a write,"
  echo "writes ignored while the EEPROM is protected, or the recovery after a writer"
  echo "killed while the protection was lifted; on a machine with FUSE it shows them."
fi
echo

run() {
  echo "\$ zel_eep $*"
  local rc=0
  timeout 30 "$build/zel_eep" "$@" || rc=$?
  echo "(exit status $rc)"
  echo
}
run -v
run -r system
run -r udstat
run -r udstatglob
if [ "$on_device" -eq 1 ]; then
  before=$(wc -l <"$log")
  run -w udreqdf 1
  echo "The device's log of that command: the protection lifted, the list written, the protection restored, the list read back:"
  tail -n +"$((before + 1))" "$log" | sed 's/^/  /'
  echo
else
  run -w udreqdf 1
  echo "With plain files the protection was never lifted: the lock file still reads \"$(tr -d '\n' <"$sim/lock")\"."
  echo
fi
run -r udreqdf
run -f all

if [ "$on_device" -eq 1 ]; then
  echo "The simulated controller stays mounted on $dev (lock: $(tr -d '\n' <"$dev/lock"); log: $log)."
  echo "Stop it with: bash scripts/try-it.sh --stop   (or: fusermount3 -u $dev)"
else
  echo "The plain files stay in $sim (lock file: $(tr -d '\n' <"$sim/lock"); leave it so: the tool writes"
  echo "\"vmkd\" and \"lock\" over a file that reads \"locked\", which a plain file cannot take)."
fi
echo "Try more commands, e.g.: $build/zel_eep -r extsrn"
echo "Running try-it.sh again starts afresh."
