#!/usr/bin/env bash
# Checks libzel_eep as programs get it.
#   check_library.sh exports LIBRARY HEADER NM READELF
#     The shared library exports exactly the header's functions, each in the
#     version ZEL_EEP_1, and nothing else; its SONAME is libzel_eep.so.1; it
#     needs the C library alone (its dynamic loader and maths part allowed),
#     and has no text relocations.
#   check_library.sh manual HEADER PAGE
#     Every function of the header has its name in the manual page's NAME
#     section and its prototype in the SYNOPSIS, and nothing else is named.
#   check_library.sh static_names LIBRARY NM CC [EMULATOR...]
#     The static library defines no global name but the zel_eep_* ones, and
#     a C program that defines the library's internal names of old
#     (gc_Image, gt_IV_SYSTEM, ...) for itself links with it statically and
#     runs: its names are its own, the library reads an image file.
#   check_library.sh example BUILD_DIR CMAKE CC SIM IMAGE_TOOL [EMULATOR...]
#     Installs the build into a temporary DESTDIR under /usr, builds the
#     installed example program with CC through pkg-config (pointed into the
#     DESTDIR), once against the shared and once against the static library,
#     and through a CMake project that finds the installed package
#     (find_package(ZelEep)); runs each against a simulated controller (SIM)
#     on an erased EEPROM image (the emulator runs programs built for
#     another CPU, the installed shared library found in the DESTDIR), and
#     checks its output and what the device holds afterwards (IMAGE_TOOL).
set -euo pipefail
mode=$1
shift
fail=0

exports() {  # LIBRARY HEADER NM READELF
  local lib=$1 header=$2 nm=$3 readelf=$4 got expected dynamic needed
  got=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sort)
  expected=$( (echo ZEL_EEP_1; grep -o '\bzel_eep_[a-z_]*(' "$header" | tr -d '(' | sed 's/$/@@ZEL_EEP_1/') | sort -u)
  diff -u <(echo "$expected") <(echo "$got") || { echo "FAIL: the library exports other names than the header's"; fail=1; }
  dynamic=$("$readelf" -d "$lib")
  grep -q 'Library soname: \[libzel_eep\.so\.1\]' <<<"$dynamic" || { echo "FAIL: no SONAME libzel_eep.so.1:"; echo "$dynamic"; fail=1; }
  # The C library's dynamic loader and maths part (which the C++ run-time
  # library's hash tables call on some CPUs) come with it.
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | { grep -v '^ld[-.]\|^libm\.so\.6$' || true; } | xargs)
  [ "$needed" = libc.so.6 ] || { echo "FAIL: the library needs '$needed', not the C library alone"; fail=1; }
  grep -q TEXTREL <<<"$dynamic" && { echo "FAIL: the library has text relocations"; fail=1; }
  [ $fail -eq 0 ] && echo "libzel_eep.so.1 exports $(wc -l <<<"$got") names, the header's, and needs the C library alone"
}

manual() {  # HEADER PAGE
  local functions
  functions=$(grep -o '\bzel_eep_[a-z_]*(' "$1" | tr -d '(' | sort -u)
  diff -u <(echo "$functions") <(sed -n 's/^\.Nm \(zel_eep_[a-z_]*\).*/\1/p' "$2" | sort) ||
    { echo "FAIL: the NAME section names other functions than the header"; fail=1; }
  diff -u <(echo "$functions") <(sed -n '/^\.Sh SYNOPSIS/,/^\.Sh/s/^\.F[no] \(zel_eep_[a-z_]*\).*/\1/p' "$2" | sort) ||
    { echo "FAIL: the SYNOPSIS shows other functions than the header"; fail=1; }
  [ $fail -eq 0 ] && echo "the manual page documents the header's $(wc -l <<<"$functions") functions"
}

example() {  # BUILD_DIR CMAKE CC SIM IMAGE_TOOL [EMULATOR...]
  local build=$1 cmake=$2 cc=$3 sim=$4 image_tool=$5
  shift 5
  emulator=("$@")
  [ -e /dev/fuse ] || { echo "SKIP: this machine has no /dev/fuse for the simulated device"; exit 77; }
  work=$(mktemp -d)
  # Always unmount the device, also when a check fails.
  trap 'fusermount3 -u -z "$work/dev" 2>/dev/null || true; rm -rf "$work"' EXIT
  local root=$work/root
  DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
  local pc
  pc=$(find "$root" -name zel-eep.pc)
  [ -n "$pc" ] || { echo "FAIL: no zel-eep.pc installed"; exit 1; }
  local libdir=${pc%/pkgconfig/zel-eep.pc}
  local example=$root/usr/share/doc/libzel-eep-dev/examples/zel_eep_example.c
  export PKG_CONFIG_LIBDIR=${pc%/zel-eep.pc} PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=
  local flags=(-std=c99 -Wall -Wextra -Werror)
  # shellcheck disable=SC2046  # pkg-config's output is words
  "$cc" "${flags[@]}" -o "$work/example" "$example" $(pkg-config --cflags --libs zel-eep) ||
    { echo "FAIL: the example does not build against the shared library"; exit 1; }
  # shellcheck disable=SC2046
  "$cc" "${flags[@]}" -static -o "$work/example-static" "$example" $(pkg-config --cflags --static --libs zel-eep) ||
    { echo "FAIL: the example does not build against the static library"; exit 1; }
  local toolchain=()
  [ ${#emulator[@]} -gt 0 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$(dirname "$0")/../../cmake/powerpc-linux-gnu.cmake")
  if ! { "$cmake" -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja "${toolchain[@]}" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$root/usr" -DEXAMPLE="$example" &&
    "$cmake" --build "$work/consumer"; } >"$work/consumer.log" 2>&1; then
    cat "$work/consumer.log"
    echo "FAIL: the example does not build through find_package(ZelEep)"
    exit 1
  fi

  local run=(env LD_LIBRARY_PATH="$libdir")
  [ ${#emulator[@]} -gt 0 ] && run=("${emulator[@]}" -E LD_LIBRARY_PATH="$libdir")
  local program
  for program in example example-static consumer/example_shared consumer/example_static; do
    run_example "$program" "${run[@]}" "$work/$program"
  done
  [ $fail -eq 0 ] && echo "the installed example builds with pkg-config and CMake and programs a simulated unit"
}

static_names() {  # LIBRARY NM CC [EMULATOR...]
  local lib=$1 nm=$2 cc=$3 others
  shift 3
  others=$("$nm" -g --defined-only "$lib" | awk 'NF == 3 {print $3}' | { grep -v '^zel_eep_' || true; } | sort -u)
  [ -z "$others" ] || { echo "FAIL: the static library defines global names beside zel_eep_*:"; echo "$others"; fail=1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat >"$work/clash.c" <<'EOF_C'
#include <stdio.h>
#include <zel_eep.h>

/* Names the library's own code once defined globally. */
int gc_Image = 11;
int gt_IV_SYSTEM = 12;
int gat_ImageLists = 13;
int gpr_ModelMessage = 14;
int gpr_ToolMessage = 15;
int macn_LockFileName = 16;
int gacn_ConfPath = 17;
int gt_ToolTerms = 18;

int main(int argc, char **argv)
{
   struct zel_eep *e = NULL;
   int rc = argc > 1 ? zel_eep_open_image(&e, argv[1]) : ZEL_EEP_E_INPUT;
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_read(e);
   if (rc == ZEL_EEP_OK)
      rc = zel_eep_list_state(e, "system");
   printf("%d %d %d %d %d %d %d %d %d\n", rc, gc_Image, gt_IV_SYSTEM, gat_ImageLists, gpr_ModelMessage,
          gpr_ToolMessage, macn_LockFileName, gacn_ConfPath, gt_ToolTerms);
   zel_eep_close(e);
   return 0;
}
EOF_C
  if ! "$cc" -std=c99 -Wall -Werror -static -I"$(dirname "$0")/../../lib/include" -o "$work/clash" "$work/clash.c" \
    "$lib" -lstdc++ -lm 2>"$work/link.log"; then
    cat "$work/link.log"
    echo "FAIL: a static program with its own gc_Image, gt_IV_SYSTEM, ... does not link"
    exit 1
  fi
  head -c 454 /dev/zero >"$work/unit.bin"
  local out
  out=$("$@" "$work/clash" "$work/unit.bin") || { echo "FAIL: the program failed: $out"; fail=1; }
  # All zeros: an erased SYSTEM list to the library.
  [ "$out" = "2 11 12 13 14 15 16 17 18" ] || { echo "FAIL: the program printed '$out'"; fail=1; }
  [ $fail -eq 0 ] && echo "libzel_eep.a defines zel_eep_* names alone; a static program's own names stay its own"
}

# run_example NAME COMMAND...: the program against an erased unit.
run_example() {
  local name=$1
  shift
  fusermount3 -u -z "$work/dev" 2>/dev/null || true
  rm -rf "${work:?}/dev"
  mkdir -p "$work/dev"
  head -c 512 /dev/zero | tr '\0' '\377' >"$work/eeprom.bin"
  "$sim" --daemon --log "$work/device.log" "$work/eeprom.bin" "$work/dev" </dev/null ||
    { echo "FAIL: the simulator does not start"; exit 1; }
  printf 'eeprom_file = %s\nlock_file = %s\n' "$work/dev/eeprom" "$work/dev/lock" >"$work/zel_eep.conf"
  local status=0
  "$@" -c "$work/zel_eep.conf" 123456789012 7654321 >"$work/out" 2>"$work/err" || status=$?
  fusermount3 -u "$work/dev"
  # Its report of each step: every list of the erased unit written, the
  # identity read back, the status recorded in one list, the dry run's one
  # change. Nothing on standard error.
  local line lines=(
    "EEPROM $work/dev/eeprom, lock file $work/dev/lock"
    "programmed (lists written: 7)"
    "system.extsrn = 123456789012"
    "system.variant = 7654321"
    "update recorded (lists written: 1)"
    "dry run (lists that would be written: 1)"
    "  ecuupdate.ecuudcounter: 0 -> 1")
  for line in "${lines[@]}"; do
    grep -qxF -- "$line" "$work/out" || { echo "FAIL: $name does not print '$line'"; fail=1; }
  done
  if [ $status -ne 0 ] || [ -s "$work/err" ]; then
    echo "FAIL: $name exit status $status, standard error:"
    cat "$work/err"
    fail=1
  fi
  [ $fail -eq 0 ] || { echo "its output:"; cat "$work/out"; }
  # What the unit holds: the update's status recorded, the dry run's
  # counter not written.
  local fields
  fields=$("${emulator[@]}" "$image_tool" show --json "$work/eeprom.bin" |
    grep -E '"(extsrn|variant|image1name|globalstatus|ecuudcounter)"' | tr -d ' ,' | xargs)
  [ "$fields" = "extsrn:123456789012 variant:7654321 globalstatus:FLASHED image1name:kernel ecuudcounter:0" ] ||
    { echo "FAIL: after $name the unit holds $fields"; fail=1; }
}

case $mode in
  exports) exports "$@" ;;
  manual) manual "$@" ;;
  static_names) static_names "$@" ;;
  example) example "$@" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
exit $fail
