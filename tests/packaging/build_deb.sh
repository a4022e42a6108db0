#!/usr/bin/env bash
# Builds the Debian packages as the README tells: a release preset
# configured into OUT/build (with the extra cache settings given, such as
# -DZEL_EEP_SIMULATOR=1 for the simulator's package), built, and packed by
# CPack into OUT.
#   build_deb.sh SOURCE_DIR PRESET OUT_DIR CMAKE CPACK [SETTING...]
set -euo pipefail
src=$1 preset=$2 out=$3 cmake=$4 cpack=$5
shift 5
rm -rf "$out"
mkdir -p "$out"
log=$out/build.log
cd "$src"
if ! { "$cmake" --preset "$preset" -B "$out/build" "$@" && "$cmake" --build "$out/build" -j2 &&
  "$cpack" --config "$out/build/CPackConfig.cmake" -B "$out"; } >"$log" 2>&1; then
  cat "$log"
  echo "FAIL: building the packages from preset $preset"
  exit 1
fi
ls "$out"/*.deb
