#!/usr/bin/env bash
# Builds the Debian packages as the README tells: a release preset
# configured into BUILD_DIR (with the extra cache settings given, such as
# -DZEL_EEP_SIMULATOR=1 for the simulator's package), built, and packed by
# CPack into OUT.
#   build_deb.sh SOURCE_DIR PRESET OUT_DIR BUILD_DIR CMAKE CPACK [SETTING...]
set -euo pipefail
src=$1 preset=$2 out=$3 build=$4 cmake=$5 cpack=$6
shift 6
rm -rf "$out" "$build"
mkdir -p "$out"
log=$out/build.log
cd "$src"
if ! { "$cmake" --preset "$preset" -B "$build" "$@" && "$cmake" --build "$build" -j2 &&
  "$cpack" --config "$build/CPackConfig.cmake" -B "$out"; } >"$log" 2>&1; then
  cat "$log"
  echo "FAIL: building the packages from preset $preset"
  exit 1
fi
ls "$out"/*.deb
