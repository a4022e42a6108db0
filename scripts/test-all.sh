#!/usr/bin/env bash
# Builds and runs every test in the three builds: host, host with
# AddressSanitizer and UndefinedBehaviorSanitizer, and 32-bit big-endian
# PowerPC under qemu-ppc. Then builds the libFuzzer targets with clang and
# runs each for a bounded time, and runs the static analysers over the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/need-packages.sh
need_packages cmake ninja-build g++ googletest binutils \
  g++-powerpc-linux-gnu qemu-user clang-tidy clang-format cppcheck clang-14 libclang-rt-14-dev \
  dpkg-dev lintian mandoc man-db bash-completion pkg-config fuse3 libfuse3-dev nlohmann-json3-dev \
  acl attr util-linux ccache qemu-system-x86 busybox-static cpio jq

# ccache, where installed, compiles once what several builds share: the
# packaging tests' release builds compile what other release builds did (the
# same files and flags in other folders, hence the base folder). The
# precompiled headers need its sloppiness to be cached.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

# Some tests run the programs as another user (nobody), which must be able
# to reach them: give others search permission on the folders above the
# checkout where a private temporary folder (mode 0700) withholds it.
folder=$PWD
while [ "$folder" != / ]; do
  if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$folder" 2>/dev/null; then
    echo "Letting other users pass through $folder (tests run programs as nobody)"
    chmod o+x "$folder"
  fi
  folder=$(dirname "$folder")
done

status=0
summary=()
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Device tests (names "device:...") need /dev/fuse; without it they skip.
device_note=""
[ -e /dev/fuse ] || device_note=", skipped: no /dev/fuse on this machine"
device_tests() {  # LOG: "N ran, M skipped", from ctest's result lines
  local total skipped
  total=$(grep -cE 'Test +#[0-9]+: device:.* sec$' "$1" || true)
  skipped=$(grep -cE 'Test +#[0-9]+: device:.*\*\*\*Skipped +[0-9.]+ sec$' "$1" || true)
  echo "$((total - skipped)) ran, $skipped skipped"
}

for preset in host asan ppc fuzz; do
  echo "=== $preset build and tests"
  if cmake --workflow --preset "$preset" 2>&1 | tee "$log"; then
    result="passed"
  else
    result="FAILED"
    status=1
  fi
  if [ "$preset" = fuzz ]; then
    summary+=("$preset: $result")
  else
    summary+=("$preset: $result (device tests: $(device_tests "$log")$device_note)")
  fi
  # ctest's closing line: "N% tests passed, F tests failed out of T"
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  if [ -n "$counts" ]; then
    set -- $counts
    failed=$((failed + $1))
    passed=$((passed + $2 - $1))
  fi
done

# The same production, service and updater commands on the kernel's own
# EEPROM driver in a booted guest, compared with the simulator.
echo "=== kernel driver (tests/kernel)"
kernel_status=0
bash scripts/kernel-test.sh || kernel_status=$?
case $kernel_status in
  0) summary+=("kernel: passed"); passed=$((passed + 1)) ;;
  77) summary+=("kernel: skipped (this machine cannot boot the test guest)") ;;
  *) summary+=("kernel: FAILED"); failed=$((failed + 1)); status=1 ;;
esac

echo "=== static analysis"
if bash scripts/lint.sh; then
  summary+=("lint: passed")
else
  summary+=("lint: FAILED")
  status=1
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed"
exit $status
