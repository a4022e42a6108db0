#!/usr/bin/env bash
# Benchmark of zel_eep against its cost floor (bench/floor.c: a minimal C
# program with the same file traffic and output).
#
# Builds the release tool with its configuration pointing at a simulated
# controller under build/bench/sim (EEPROM image with production data and
# valid CRCs, lock file reading "locked"), checks that tool and floor print
# the same text and leave the same files, then measures per command the
# instruction count (callgrind, dynamic loader included) and the median wall
# time (hyperfine), and fails when the tool needs more than MAX_RATIO times
# the floor's instructions.
#
# In the dynamic run, a program's read of every field on an open handle of
# libzel_eep (bench/lib_read.c) is measured against one `zel_eep -r system`
# process, and must cost at most a quarter of its instructions; two threads
# on two image handles must read at least 1.6 times as many units a second
# as one thread (MIN_SPEEDUP=... to change; a machine with one free core
# cannot show it).
#
# Both linkages are measured in turn, each against a floor linked the same
# way: LINK=dynamic (the C library shared, as in the zel-eep package) and
# LINK=static (ZEL_EEP_STATIC, as in zel-eep-static); LINK=... runs one.
#
#   bench/run.sh            (as root, or with sudo for missing packages)
set -euo pipefail

if [[ -z ${LINK:-} ]]; then
   status=0
   LINK=dynamic bash "${BASH_SOURCE[0]}" || status=1
   echo
   LINK=static bash "${BASH_SOURCE[0]}" || status=1
   exit "$status"
fi
[[ $LINK == dynamic || $LINK == static ]] || { echo "bench: LINK is dynamic or static, not '$LINK'" >&2; exit 2; }

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$REPO/build/bench
STATIC=OFF
LINK_FLAGS=()
if [[ $LINK == static ]]; then
   BUILD=$REPO/build/bench-static
   STATIC=ON
   LINK_FLAGS=(-static)
fi
SIM=$BUILD/sim
OUT=$BUILD/out
CONF=$SIM/zel_eep.conf
IMG=$SIM/eeprom.bin
LOCK=$SIM/lock
TOOL=$BUILD/zel_eep
FLOOR=$BUILD/floor
MAX_RATIO=${MAX_RATIO:-1.15}
MIN_SPEEDUP=${MIN_SPEEDUP:-1.6}
RUNS=${RUNS:-200}
WARMUP=${WARMUP:-20}

COMMANDS=("-v" "-r variant" "-r system" "-r udstat" "-w udreqdf 1" "-f all")

die() {
   echo "bench: $*" >&2
   exit 1
}

# --- 1. Packages -------------------------------------------------------------
. "$REPO/scripts/need-packages.sh"
need_packages cmake ninja-build g++ gcc valgrind hyperfine strace nlohmann-json3-dev

# --- 2. Build ----------------------------------------------------------------
mkdir -p "$SIM/run" "$OUT"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
   -DZEL_EEP_CONF_PATH="$CONF" -DZEL_EEP_RUN_DIR="$SIM/run" -DZEL_EEP_STATIC=$STATIC >"$OUT/cmake.log" ||
   { cat "$OUT/cmake.log"; die "configure failed"; }
LIB_TARGETS=()
[[ $LINK == dynamic ]] && LIB_TARGETS=(zel_eep_shared)
cmake --build "$BUILD" -j2 --target zel_eep zel_eep_image "${LIB_TARGETS[@]}"
gcc -O2 -std=c11 -Wall -Wextra -Werror "${LINK_FLAGS[@]}" -DZEL_CONF_PATH="\"$CONF\"" -DZEL_RUN_DIR="\"$SIM/run\"" \
   -o "$FLOOR" "$REPO/bench/floor.c"

# --- 3. Simulated controller -------------------------------------------------
# The same production image as the try-it command builds.
make_controller() {
   "$BUILD/zel_eep_image" create "$REPO/image/examples/sample.json" "$IMG"
   printf 'locked\n' >"$LOCK"
}

printf 'eeprom_file = %s\nlock_file = %s\n' "$IMG" "$LOCK" >"$CONF"
make_controller

# The image must read back intact through the tool itself.
"$TOOL" -f all >"$OUT/check.txt" || true
printf 'List "TABLE_IDENT" read without errors\nList "SYSTEM" read without errors\n' |
   cmp -s - "$OUT/check.txt" || { cat "$OUT/check.txt"; die "tool does not read the benchmark image as intact"; }

# --- 4. Same text and same files from tool and floor -------------------------
# run_one PROGRAM ARGS... > output file: stdout and the exit status.
run_one() {
   local status=0
   "$@" >"$OUT/stdout" 2>&1 || status=$?
   cat "$OUT/stdout"
   echo "exit status $status"
}

failed=0
for cmd in "${COMMANDS[@]}"; do
   name=${cmd//[ -]/_}
   # shellcheck disable=SC2086
   {
      make_controller
      run_one "$TOOL" $cmd >"$OUT/tool$name.txt"
      cat "$IMG" "$LOCK" >"$OUT/tool$name.files"
      make_controller
      run_one "$FLOOR" $cmd >"$OUT/floor$name.txt"
      cat "$IMG" "$LOCK" >"$OUT/floor$name.files"
   }
   if ! diff -u "$OUT/floor$name.txt" "$OUT/tool$name.txt" >"$OUT/diff$name.txt"; then
      echo "bench: output of '$cmd' differs between floor and tool:"
      cat "$OUT/diff$name.txt"
      failed=1
   fi
   if ! cmp -s "$OUT/floor$name.files" "$OUT/tool$name.files"; then
      echo "bench: '$cmd' leaves different EEPROM/lock file content in tool and floor"
      failed=1
   fi
done
# The write must have happened: flag 1 and its CRC at 256..258, relocked.
[[ $(od -An -tx1 -j256 -N3 "$OUT/tool_w_udreqdf_1.files" | tr -d ' \n') == "010001" ]] ||
   { echo "bench: '-w udreqdf 1' did not store 01 00 01 at 256..258"; failed=1; }
[[ $(tail -c 7 "$OUT/tool_w_udreqdf_1.files") == "locked" ]] ||
   { echo "bench: '-w udreqdf 1' did not leave the lock file reading \"locked\""; failed=1; }

# With strace at hand, also compare the system calls after start-up (loader
# and libc start-up excluded: from the first access to the configuration).
if command -v strace >/dev/null 2>&1; then
   for cmd in "${COMMANDS[@]}"; do
      name=${cmd//[ -]/_}
      for prog in tool floor; do
         exe=$TOOL
         [[ $prog == floor ]] && exe=$FLOOR
         make_controller
         # shellcheck disable=SC2086
         strace -o "$OUT/$prog$name.strace" "$exe" $cmd >/dev/null 2>&1 || true
         # Drop pointers and sizes of the loader's mappings and the random
         # bytes of the C library's heap set-up; keep call, path, offset,
         # lengths and results.
         sed -n '/zel_eep.conf\|^write(1\|^exit_group/,$p' "$OUT/$prog$name.strace" |
            sed -E 's/0x[0-9a-f]+/ADDR/g; s/st_mode=[^}]*\}/STAT}/; s/^getrandom\("[^"]*"/getrandom(RANDOM/' \
               >"$OUT/$prog$name.calls"
      done
      if ! diff -u "$OUT/floor$name.calls" "$OUT/tool$name.calls" >"$OUT/sysdiff$name.txt"; then
         echo "bench: system calls of '$cmd' differ between floor and tool:"
         cat "$OUT/sysdiff$name.txt"
         failed=1
      fi
   done
   syscalls_checked=yes
else
   syscalls_checked="no (strace not installed)"
fi

((failed == 0)) || die "tool and floor disagree; nothing measured"

# --- 5. Measurements ---------------------------------------------------------
make_controller

instructions() {
   local log=$OUT/callgrind.log
   valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$log" || true
   sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log" | tail -n 1
}

# Median in microseconds of the tool and the floor, one hyperfine run each
# side by side; prints "tool floor".
medians() {
   local cmd=$1 csv=$OUT/hyperfine.csv
   hyperfine -N --style none --warmup "$WARMUP" --runs "$RUNS" --export-csv "$csv" \
      "$TOOL $cmd" "$FLOOR $cmd" >/dev/null 2>&1 || die "hyperfine failed for '$cmd'"
   awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "median") col = i; next }
            { printf "%.1f ", $col * 1e6 } END { print "" }' "$csv"
}

echo
loader="instructions include the dynamic loader"
[[ $LINK == static ]] && loader="both linked statically: no dynamic loader"
echo "zel_eep against its floor, $LINK ($RUNS runs after $WARMUP warm-up runs; $loader)"
echo "stripped sizes: tool $(strip -o "$OUT/tool.stripped" "$TOOL" && stat -c %s "$OUT/tool.stripped") bytes," \
   "floor $(strip -o "$OUT/floor.stripped" "$FLOOR" && stat -c %s "$OUT/floor.stripped") bytes"
echo "'-f all' is measured on an image whose TABLE_IDENT and SYSTEM lists are intact: two list reads, no writes."
echo "'-w udreqdf 1' does the full work on every run: list read, lock file read, \"vmkd\", flag and CRC written, \"lock\", list read back."
echo
printf '%-14s | %11s | %11s | %6s | %15s | %16s\n' command "tool instr" "floor instr" ratio "tool median µs" "floor median µs"
printf -- '---------------+-------------+-------------+--------+-----------------+-----------------\n'
over=()
for cmd in "${COMMANDS[@]}"; do
   # shellcheck disable=SC2086
   tool_ir=$(instructions "$TOOL" $cmd)
   # shellcheck disable=SC2086
   floor_ir=$(instructions "$FLOOR" $cmd)
   [[ -n $tool_ir && -n $floor_ir ]] || die "callgrind gave no count for '$cmd'"
   ratio=$(awk -v t="$tool_ir" -v f="$floor_ir" 'BEGIN { printf "%.3f", t / f }')
   read -r tool_us floor_us < <(medians "$cmd")
   printf '%-14s | %11s | %11s | %6s | %15s | %16s\n' "$cmd" "$tool_ir" "$floor_ir" "$ratio" "$tool_us" "$floor_us"
   if awk -v r="$ratio" -v m="$MAX_RATIO" 'BEGIN { exit !(r > m) }'; then
      over+=("$cmd ($ratio)")
   fi
done
make_controller

# --- 6. The library against the tool ----------------------------------------
# A program's read of every field through libzel_eep (snapshot, every field
# by name, on a handle it keeps open) against one `zel_eep -r system`
# process, which prints the largest list. One read costs the difference of
# 101 and 1 loops, per loop; a process opening, reading once and closing is
# shown beside it, loading the library included. Then one and two threads,
# each reading an image file through a handle of its own.
lib_over=
if [[ $LINK == dynamic ]]; then
   LIB_READ=$BUILD/lib_read
   gcc -O2 -std=c99 -pthread -Wall -Wextra -Werror -I"$REPO/lib/include" -o "$LIB_READ" "$REPO/bench/lib_read.c" \
      -L"$BUILD" -lzel_eep -Wl,-rpath,"$BUILD"
   make_controller
   "$LIB_READ" "$CONF" 1 >"$OUT/lib_read.txt" || die "the library's read failed: $(cat "$OUT/lib_read.txt")"
   lib_one=$(instructions "$LIB_READ" "$CONF" 1)
   lib_many=$(instructions "$LIB_READ" "$CONF" 101)
   tool_ir=$(instructions "$TOOL" -r system)
   [[ -n $lib_one && -n $lib_many && -n $tool_ir ]] || die "callgrind gave no count for the library's read"
   lib_ir=$(((lib_many - lib_one) / 100))
   read -r lib_us _ < <("$LIB_READ" -t "$CONF" 2000 2>&1 >/dev/null)
   cp "$IMG" "$OUT/unit.bin"
   read -r _ one_rate < <("$LIB_READ" -t -i "$OUT/unit.bin" 20000 2>&1 >/dev/null)
   read -r _ two_rate < <("$LIB_READ" -t -i -j 2 "$OUT/unit.bin" 20000 2>&1 >/dev/null)
   hyperfine -N --style none --warmup "$WARMUP" --runs "$RUNS" --export-csv "$OUT/lib.csv" \
      "$TOOL -r system" "$LIB_READ $CONF 1" >/dev/null 2>&1 || die "hyperfine failed for the library's read"
   read -r tool_us lib_proc_us < <(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "median") col = i; next }
            { printf "%.1f ", $col * 1e6 } END { print "" }' "$OUT/lib.csv")
   echo
   echo "every field of the unit read through libzel_eep against one 'zel_eep -r system' process"
   printf '%-44s | %12s | %9s\n' "" instructions "median µs"
   printf -- '---------------------------------------------+--------------+----------\n'
   printf '%-44s | %12s | %9s\n' "library: one read on an open handle" "$lib_ir" "$lib_us"
   printf '%-44s | %12s | %9s\n' "library: a process reading once" "$lib_one" "$lib_proc_us"
   printf '%-44s | %12s | %9s\n' "zel_eep -r system: one process" "$tool_ir" "$tool_us"
   speedup=$(awk -v a="$one_rate" -v b="$two_rate" 'BEGIN { printf "%.2f", b / a }')
   echo "image reads a second: one thread $one_rate, two threads $two_rate (${speedup}x)"
   ((lib_ir * 4 <= tool_ir)) ||
      lib_over="the library's read of every field ($lib_ir) costs more than a quarter of one 'zel_eep -r system' ($tool_ir)"
   awk -v s="$speedup" -v m="$MIN_SPEEDUP" 'BEGIN { exit !(s >= m) }' ||
      lib_over="${lib_over:+$lib_over; }two threads read only ${speedup}x as many units a second as one (at least ${MIN_SPEEDUP}x)"
fi

echo
needed=$(readelf -d "$TOOL" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "NEEDED of the tool: ${needed% }"
echo "system calls compared with strace: $syscalls_checked"

status=0
if [[ $LINK == static ]]; then
   if readelf -l "$TOOL" | grep -q INTERP || [[ -n $needed ]]; then
      echo "bench: the static tool needs the dynamic loader or a library"
      status=1
   fi
elif [[ ${needed% } != "libc.so.6" ]]; then
   echo "bench: the tool needs more than libc.so.6"
   status=1
fi
if [[ -n $lib_over ]]; then
   echo "bench: $lib_over"
   status=1
fi
if ((${#over[@]} > 0)); then
   echo "bench: instruction ratio above $MAX_RATIO for: ${over[*]}"
   status=1
else
   echo "instruction ratio at most $MAX_RATIO for every command"
fi
exit "$status"
