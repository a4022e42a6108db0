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
# precompiled headers need its sloppiness to be cached. Each compilation
# that takes a precompiled header (about 100 MB) has ccache hash it again,
# about 0.45 s of CPU, hit or miss, unless its inode cache remembers the
# file's hash from the compilation before. On a miss ccache would run the
# preprocessor first, which cannot use the precompiled header (a third of a
# compilation of the JSON library's users); its depend mode keys the result
# by the compiler's own list of headers instead (-MD, as CMake gives).
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CCACHE_INODECACHE=true CCACHE_DEPEND=true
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
failures=()
passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Device tests (names "device:...") need /dev/fuse; without it they skip.
device_note=""
[ -e /dev/fuse ] || device_note=", skipped: no /dev/fuse on this machine"
device_tests() {  # LOG: "N ran, M skipped", from ctest's result lines
  local total skipped
  total=$(grep -cE 'Test +#[0-9]+: device:.* sec$' "$1" || true)
  skipped=$(grep -cE 'Test +#[0-9]+: device:.*\*\*\*Skipped +[0-9.]+ sec$' "$1" || true)
  echo "$((total - skipped)) ran, $skipped skipped"
}

# ctest starts the tests that took longest in the last run first, so that no
# long test is left running alone at the end. A clean checkout has no such
# timings: they are kept between runs, as ccache keeps the compilations.
costs=${ZEL_EEP_TEST_COSTS:-${XDG_CACHE_HOME:-$HOME/.cache}/zel_eep-test-costs}
mkdir -p "$costs" 2>/dev/null || true
# preset PRESET [SETTING...]: configure (with the cache settings given),
# build and test (the workflow preset's steps); PRESET.built appears once
# its programs are built.
preset() {
  preset_build "$@" && preset_test "$1"
}
preset_build() {
  local name=$1
  shift
  cmake --preset "$name" "$@" && cmake --build --preset "$name" || return 1
  touch "$work/$name.built"
}
preset_test() {
  local timings=build/$1/Testing/Temporary/CTestCostData.txt
  if [ -s "$costs/$1.txt" ] && [ ! -e "$timings" ]; then
    mkdir -p "$(dirname "$timings")"
    cp "$costs/$1.txt" "$timings" || true
  fi
  local result=0
  ctest --preset "$1" || result=$?
  if [ -s "$timings" ] && cp "$timings" "$costs/$1.txt.$$" 2>/dev/null; then
    mv -f "$costs/$1.txt.$$" "$costs/$1.txt"
  fi
  return $result
}
# host_built: waits until the host build's programs are built, or it failed.
host_built() {
  while [ ! -e "$work/host.built" ] && [ ! -e "$work/host.status" ]; do sleep 1; done
  [ -e "$work/host.built" ]
}
# stage NAME TITLE COMMAND...: runs COMMAND with its output in a log of its
# own, printed whole under "=== TITLE" once it ends, and keeps its status.
# Its wall and CPU seconds (user and system, of every process it waited
# for) go to NAME.time for the summary.
stage() {
  local name=$1 title=$2 result=0 TIMEFORMAT='%0R s wall, %0U s user, %0S s system'
  shift 2
  { time "$@" >"$work/$name.log" 2>&1 </dev/null || result=$?; } 2>"$work/$name.time"
  echo "$result" >"$work/$name.status"
  {
    flock 9
    echo "=== $title"
    cat "$work/$name.log"
    echo "=== $title: exit status $result, $(cat "$work/$name.time")"
  } 9>>"$work/print.lock"
}
# kernel: the booted guest takes the host build's programs and the static
# PowerPC release build that the ppc tests make: it waits for the first and
# comes after the second.
kernel() {
  host_built || true
  bash scripts/kernel-test.sh
}

# ppc: the PowerPC build and tests. Its tests start thousands of programs
# under the emulator: qemu-ppc-static, which has no shared libraries of its
# own to load, starts each in four fifths of qemu-ppc's time. It is unpacked
# from Debian's package into the cache the kernel stage takes it from, not
# installed (that would remove qemu-user-binfmt); without it, qemu-ppc.
# The host build's command-line and image test programs drive the
# PowerPC programs (ZEL_EEP_TEST_DRIVERS), and its simulator serves the
# device tests (ZEL_SIM_HOST_PROGRAM): its tests wait for them.
ppc() {
  local dir
  if [ -z "${ZEL_CROSS_EMULATOR:-}" ] &&
    dir=$(bash tests/kernel/fetch.sh "${ZEL_EEP_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zel_eep-kernel}" \
      qemu-user-static) && [ -x "$dir/usr/bin/qemu-ppc-static" ]; then
    export ZEL_CROSS_EMULATOR=$dir/usr/bin/qemu-ppc-static
  fi
  echo "ppc: emulator for a new build folder: ${ZEL_CROSS_EMULATOR:-qemu-ppc}"
  preset_build ppc "-DZEL_EEP_TEST_DRIVERS=$PWD/build/host/tests" "-DZEL_SIM_HOST_PROGRAM=$PWD/build/host/zel_eep_sim" ||
    return 1
  host_built || echo "ppc: the host build failed: no test programs for the command-line and image tests"
  preset_test ppc
}

# Two lanes, one a core: each build's compilations take both cores while
# they run, and the tests, the booted guest and the fuzz runs spend much of
# their time waiting (time limits, locks, the emulators) that the other lane
# fills. Static analysis and the fuzz runs need no build of the others: each
# goes to the lane that is free first (the first to make its claim folder).
echo "=== host and asan builds and tests, beside ppc, the kernel driver, static analysis and fuzzing (each printed when it ends)"
fillers() {
  if mkdir "$work/lint.claim" 2>/dev/null; then
    stage lint "static analysis" bash scripts/lint.sh
  fi
  if mkdir "$work/fuzz.claim" 2>/dev/null; then
    stage fuzz "fuzz build and tests" preset fuzz
  fi
}
# Each lane is a process of its own: a stage's CPU seconds are those of the
# processes its lane waited for during it, never the other lane's.
(
  stage host "host build and tests" preset host
  stage asan "asan build and tests" preset asan
  fillers
) &
lane=$!
(
  stage ppc "ppc build and tests" ppc
  # The same production, service and updater commands on the kernel's own
  # EEPROM driver in a booted guest, compared with the simulator.
  stage kernel "kernel driver (tests/kernel)" kernel
  fillers
) &
wait "$lane" $! || true

for preset in host asan ppc fuzz; do
  log=$work/$preset.log
  if [ "$(cat "$work/$preset.status" 2>/dev/null)" = 0 ]; then
    result="passed"
  else
    result="FAILED"
    status=1
  fi
  if [ "$preset" = fuzz ]; then
    summary+=("$preset: $result")
  else
    # Under the emulator and the sanitizers each test is a suite of cases
    # (one process each).
    kind="device tests"
    [ "$preset" = host ] || kind="device test suites"
    summary+=("$preset: $result ($kind: $(device_tests "$log")$device_note)")
  fi
  # The failed tests by name, for a reader who sees only the end of the run.
  while IFS= read -r line; do
    failures+=("$preset: failed: ${line#"${line%%[![:space:]]*}"}")
  done < <(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{/^[[:space:]]/p}' "$log")
  # ctest's closing line: "N% tests passed, F tests failed out of T"
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  if [ -n "$counts" ]; then
    set -- $counts
    failed=$((failed + $1))
    passed=$((passed + $2 - $1))
  fi
done

kernel_status=$(cat "$work/kernel.status" 2>/dev/null || echo 1)
case $kernel_status in
  0) summary+=("kernel: passed"); passed=$((passed + 1)) ;;
  77) summary+=("kernel: skipped (this machine cannot boot the test guest)") ;;
  *) summary+=("kernel: FAILED"); failed=$((failed + 1)); status=1 ;;
esac

if [ "$(cat "$work/lint.status" 2>/dev/null)" = 0 ]; then
  summary+=("lint: passed")
else
  summary+=("lint: FAILED")
  status=1
fi

# The first failed checks of each build again, next to the summary: a
# reader who sees only the end of the run learns what went wrong.
for preset in host asan ppc fuzz; do
  if [ "$(cat "$work/$preset.status" 2>/dev/null)" != 0 ] && grep -q ': Failure$' "$work/$preset.log"; then
    echo "=== $preset: the first failed checks"
    grep -m 10 -A 6 ': Failure$' "$work/$preset.log" | head -n 80
  fi
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
# Where the time went: each stage's wall and CPU seconds, then the whole
# run's (the two lanes overlap, so the stages' wall times add up to more).
for name in host asan fuzz ppc kernel lint; do
  [ -e "$work/$name.time" ] && echo "time: $name: $(cat "$work/$name.time")"
done
# (times in this shell, not in a pipeline's subshell, which has no children)
times >"$work/times"
awk -v wall="$SECONDS" 'function s(t) { split(t, a, /[ms]/); return int(a[1] * 60 + a[2] + 0.5) }
  NR == 2 { printf "time: all: %d s wall, %d s user, %d s system\n", wall, s($1), s($2) }' "$work/times"
[ ${#failures[@]} -eq 0 ] || printf '%s\n' "${failures[@]}"
echo "tests: $passed passed, $failed failed"
exit $status
