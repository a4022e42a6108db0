#!/usr/bin/env bash
# Checks zel_eep_image's bash completion as bash-completion loads it: every
# command of the program's usage text is offered, and the field names it
# offers are those show --json prints for the sample.
#   check_image_completion.sh COMPLETION_FILE SAMPLE_DESCRIPTION TOOL [EMULATOR...]
set -uo pipefail
completion=$1 sample=$2
shift 2
# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion missing"; exit 1; }
# shellcheck source=/dev/null
. "$completion"
function=$(complete -p zel_eep_image | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "FAIL: no completion function for zel_eep_image"; exit 1; }
# compopt works only inside a completion bash runs; here it has nothing to
# set.
# shellcheck disable=SC2317
compopt() { :; }
fail=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The words offered at the end of LINE, sorted, on one line.
offered() {  # LINE
  local COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDS COMP_CWORD COMPREPLY=()
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  "$function" zel_eep_image "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

expect() {  # LINE WORDS
  local got
  got=$(offered "$1")
  [ "$got" = "$2" ] || { echo "FAIL: '$1' offers '$got', expected '$2'"; fail=1; }
}

"$@" create "$sample" unit.bin || { echo "FAIL: create"; exit 1; }
commands=$("$@" --help | sed -n 's/^\(usage:\)\{0,1\} *zel_eep_image \([a-z]*\).*/\2/p' | sort -u | xargs)
[ -n "$commands" ] || { echo "FAIL: no commands in the usage text"; fail=1; }
fields=$("$@" show --json unit.bin | sed -n 's/^    "\([a-z0-9]*\)": .*/\1/p' | grep -vx 'first\|last\|crc' | sort | xargs)
[ "$(wc -w <<<"$fields")" -eq 32 ] || { echo "FAIL: fields of show --json: $fields"; fail=1; }

expect "zel_eep_image " "-h $commands"
expect "zel_eep_image diff -" "--json"
expect "zel_eep_image diff u" "unit.bin"
expect "zel_eep_image diff unit.bin u" "unit.bin"
expect "zel_eep_image get -" "--image"
expect "zel_eep_image get --image u" "unit.bin"
expect "zel_eep_image get " "$fields"
expect "zel_eep_image get --image unit.bin image2" "image2name image2status"
expect "zel_eep_image get variant ecuud" "ecuudcounter ecuudstatus"
assignments=$(xargs -n 1 printf "%s=\n" <<<"$fields" | xargs)
expect "zel_eep_image set unit.bin " "$assignments"
expect "zel_eep_image write ecuud" "ecuudcounter= ecuudstatus="
expect "zel_eep_image show -" "--json"
expect "zel_eep_image reseal sy" "system"
expect "zel_eep_image where " "eeprom lock"

[ $fail -eq 0 ] && echo "completion offers the expected words"
exit $fail
