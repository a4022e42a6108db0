#!/usr/bin/env bash
# clang-tidy-cached.sh BUILD CACHE FILE...: clang-tidy with the project's
# .clang-tidy over each FILE as BUILD's compile database compiles it, every
# finding an error; a file is analysed again only when something it is made
# of has changed since it was last found clean.
#
# A clean result is remembered in CACHE under a hash of the clang-tidy
# version, .clang-tidy, the file's compile command and the contents of every
# file the compiler reads for it (the file, the project's and the system's
# headers), the checkout's own path taken out of all of them: an unchanged
# source in another clone of the same code is not analysed again, an edit to
# any of them (a comment, a NOLINT, a library update) is. Findings are never
# remembered.
#
# The checkout's own list of clean results (scripts/lint-clean.txt, one key
# a line, written by `lint.sh --release`) counts as well, so that a fresh
# clone analyses only what changed since that list was last written. With
# ZEL_EEP_LINT_KEYS set, each clean file's key is added to that file.
set -euo pipefail
build=$1 cache=$2
shift 2
root=$(pwd)
mkdir -p "$cache"
# Results not used for a month are of no more use.
find "$cache" -type f -mtime +30 -delete 2>/dev/null || true
settings=$( (clang-tidy --version; cat .clang-tidy) | sha256sum)
status=0
for file in "$@"; do
  path=$root/$file
  # A source that several programs compile (their settings) has an entry
  # for each; clang-tidy, too, analyses the first.
  command=$(jq -r --arg f "$path" 'first(.[] | select(.file == $f) | .command) // empty' "$build/compile_commands.json")
  if [ -z "$command" ]; then
    echo "clang-tidy: $file is not in $build/compile_commands.json" >&2
    status=1
    continue
  fi
  # The compiler's own list of what it reads (clang, as clang-tidy parses).
  args=$(sed -e 's/^[^ ]* //' -e 's/ -o [^ ]*//' <<<"$command")
  deps=$(cd "$build" && eval "clang++-14 $args -M -MF /dev/stdout -o /dev/null") || deps=""
  if [ -z "$deps" ]; then
    key=""
  else
    # One sha256sum for all of them: a process per header would cost more
    # than the analysis it spares.
    key=$({
      echo "$settings"
      echo "${command//$root/}"
      # each as its path, then its hash as sha256sum prints it for stdin
      sed -e 's/^[^:]*: //' -e 's/\\$//' <<<"$deps" | xargs sha256sum -- |
        sed -E -e "s|^([0-9a-f]+)  (.*)\$|\2\n\1  -|" -e "s|$root||g"
    } | sha256sum)
    key=${key%% *}
  fi
  if [ -n "$key" ] && { [ -e "$cache/$key" ] || grep -qxF "$key" scripts/lint-clean.txt 2>/dev/null; }; then
    touch "$cache/$key"
  elif clang-tidy --quiet -p "$build" --warnings-as-errors="*" "$file" 2> >(grep -v "warnings generated" >&2); then
    [ -z "$key" ] || touch "$cache/$key"
  else
    status=1
    continue
  fi
  [ -z "$key" ] || [ -z "${ZEL_EEP_LINT_KEYS:-}" ] || echo "$key" >>"$ZEL_EEP_LINT_KEYS"
done
exit $status
