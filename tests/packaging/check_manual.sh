#!/usr/bin/env bash
# Checks the built manual page.
#   check_manual.sh lint MANPAGE
#     mandoc's lint finds nothing above style level, man renders it without
#     warnings, and its NAME section gives a whatis entry.
#   check_manual.sh entries MANPAGE TOOL [EMULATOR...]
#     every option and entry the tool's own help text lists has an item of
#     its own in the page, so a new entry without documentation fails.
set -euo pipefail
mode=$1 page=$2
shift 2
fail=0

lint() {
  local out
  out=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [ -z "$out" ] || { echo "FAIL: mandoc -T lint:"; echo "$out"; fail=1; }
  out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "FAIL: man -l failed"; fail=1; }
  [ -z "$out" ] || { echo "FAIL: man -l warns:"; echo "$out"; fail=1; }
  lexgrog "$page" >/dev/null || { echo "FAIL: no whatis entry (lexgrog)"; fail=1; }
}

# Help lines "        -r <entry>  ..." give options, "          udreqdf      (rw) ..." entries.
entries() {
  local help options names name
  help=$("$@" -h)
  options=$(sed -n 's/^        \(-[a-z]\) .*/\1/p' <<<"$help")
  names=$(sed -n 's/^          \([a-z]*\) *(r[ow]).*/\1/p' <<<"$help")
  if [ -z "$options" ] || [ -z "$names" ]; then
    echo "FAIL: no options or entries found in the help text:"
    echo "$help"
    fail=1
  fi
  for name in $options; do
    grep -q "^\.It Fl ${name#-}\( \|$\)" "$page" || { echo "FAIL: option $name has no item"; fail=1; }
  done
  for name in $names; do
    grep -qx "\.It Cm $name" "$page" || { echo "FAIL: entry $name has no item"; fail=1; }
  done
  [ $fail -eq 0 ] && echo "manual page documents" "$(xargs <<<"$options $names")"
}

case $mode in
  lint) lint ;;
  entries) entries "$@" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
exit $fail
