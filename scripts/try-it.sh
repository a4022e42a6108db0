#!/usr/bin/env bash
# Builds the tool and runs it against a simulated controller in sim/: an
# EEPROM image file with production data, a lock file holding "locked" and
# a configuration file naming both. The build reads that configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
. scripts/need-packages.sh
. scripts/sim-eeprom.sh
need_packages cmake ninja-build g++

sim="$repo/sim"
build="$repo/build/try"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DZEL_EEP_CONF_PATH="$sim/zel_eep.conf" >/dev/null
cmake --build "$build" >/dev/null

mkdir -p "$sim"
write_sim_eeprom "$sim/eeprom.bin"
printf 'locked\n' >"$sim/lock"
printf 'eeprom_file = %s\nlock_file = %s\n' "$sim/eeprom.bin" "$sim/lock" >"$sim/zel_eep.conf"

run() {
  echo "\$ zel_eep $*"
  local rc=0
  "$build/zel_eep" "$@" || rc=$?
  echo "(exit status $rc)"
  echo
}
run -v
run -r system
run -r udstat
run -r udstatglob
run -w udreqdf 1
run -r udreqdf
run -f all
echo "The simulated controller stays in $sim (lock file now: $(tr -d '\n' <"$sim/lock"))."
echo "Try more commands, e.g.: $build/zel_eep -r extsrn"
