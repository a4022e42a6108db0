#!/usr/bin/env bash
# Builds and runs every test in the three builds: host, host with
# AddressSanitizer and UndefinedBehaviorSanitizer, and 32-bit big-endian
# PowerPC under qemu-ppc. Then runs the static analysers over the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake ninja-build g++ googletest binutils \
  g++-powerpc-linux-gnu qemu-user clang-tidy clang-format cppcheck

status=0
summary=()
for preset in host asan ppc; do
  echo "=== $preset build and tests"
  if cmake --workflow --preset "$preset"; then
    summary+=("$preset: passed")
  else
    summary+=("$preset: FAILED")
    status=1
  fi
done

echo "=== static analysis"
if bash scripts/lint.sh; then
  summary+=("lint: passed")
else
  summary+=("lint: FAILED")
  status=1
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
