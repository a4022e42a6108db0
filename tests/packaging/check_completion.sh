#!/usr/bin/env bash
# Checks the bash completion as bash-completion loads it: partial command
# lines and the words offered for each, and that -r offers every entry of
# the tool's help text and -w exactly its writable (rw) ones.
#   check_completion.sh COMPLETION_FILE TOOL [EMULATOR...]
set -uo pipefail
completion=$1
shift
# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion missing"; exit 1; }
# shellcheck source=/dev/null
. "$completion"
function=$(complete -p zel_eep | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "FAIL: no completion function for zel_eep"; exit 1; }
fail=0

# The words offered at the end of LINE, sorted, on one line.
offered() {  # LINE
  local COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDS COMP_CWORD COMPREPLY=()
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  "$function" zel_eep "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

expect() {  # LINE WORDS
  local got
  got=$(offered "$1")
  [ "$got" = "$2" ] || { echo "FAIL: '$1' offers '$got', expected '$2'"; fail=1; }
}

expect "zel_eep -" "-f -h -r -v -w"
expect "zel_eep " "-f -h -r -v -w"
expect "zel_eep -r ud" "udreqdf udreqtftp udrequsb udstat udstatglob udstatimg"
expect "zel_eep -r ecuudc" "ecuudcounter"
expect "zel_eep -r sy" "system"
expect "zel_eep -w ec" "ecuudcounter ecuudstatus"
expect "zel_eep -w ud" "udreqdf udreqtftp udrequsb udstat"
expect "zel_eep -w va" ""
expect "zel_eep -f a" "all"
expect "zel_eep -f " "all"
expect "zel_eep -w udstat " "0"
expect "zel_eep -w udreqdf " ""
expect "zel_eep -r variant " ""
expect "zel_eep -h " ""

# The entry lists against the tool's help text.
help=$("$@" -h)
readable=$(sed -n 's/^          \([a-z]*\) *(r[ow]).*/\1/p' <<<"$help" | sort | xargs)
writable=$(sed -n 's/^          \([a-z]*\) *(rw).*/\1/p' <<<"$help" | sort | xargs)
[ -n "$readable" ] || { echo "FAIL: no entries in the help text"; fail=1; }
expect "zel_eep -r " "$readable"
expect "zel_eep -w " "$writable"

[ $fail -eq 0 ] && echo "completion offers the expected words"
exit $fail
