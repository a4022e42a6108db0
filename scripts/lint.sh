#!/usr/bin/env bash
# Static analysis of the sources of the library folder, the tool, the image
# tool and the simulator (tests excluded): clang-tidy with the project's
# .clang-tidy, and cppcheck; clang-format over all C++ sources, the tests'
# included.
# Any finding fails.
#
# lint.sh --release: the same, then, when nothing was found, writes the
# clean results of every source to scripts/lint-clean.txt, to commit with
# the sources: a fresh clone's run then analyses only what changed since.
set -euo pipefail
cd "$(dirname "$0")/.."
release=""
if [ "${1:-}" = --release ]; then
  release=$(mktemp)
  trap 'rm -f "$release"' EXIT
  export ZEL_EEP_LINT_KEYS=$release
fi
build=build/lint
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=OFF -DZEL_EEP_SIMULATOR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
sources=(lib/*/*.cpp image/*.cpp data/*.cpp ivif/*.cpp target/*.cpp texts/*.cpp tool/*.cpp simulator/*.cpp)
# Two at a time: clang-tidy takes a core per file. The library's and the
# image tool's sources, most of which parse the JSON library, take the
# longest: first, so that the short ones fill the gaps. A file found clean
# is analysed again only once it or anything it includes changes
# (ZEL_EEP_LINT_CACHE, ~/.cache/zel_eep-lint).
cache=${ZEL_EEP_LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zel_eep-lint}
printf '%s\n' "${sources[@]}" |
  xargs -P 2 -n 1 bash scripts/clang-tidy-cached.sh "$build" "$cache"
cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem --std=c++20 --language=c++ \
  -I include -I data -I ivif -I target -I texts -I lib/access -I lib/model -I lib/include -I tool -I simulator -I image \
  -DZEL_EEP_CONF_PATH='"zel_eep.conf"' -DZEL_EEP_RUN_DIR='"run"' "${sources[@]}"
clang-format --dry-run --Werror "${sources[@]}" include/*.h data/*.h ivif/*.h target/*.h texts/*.h lib/access/*.h lib/model/*.h tool/*.h \
  tests/unit/*.cpp tests/cli/*.cpp tests/cli/*.h tests/lib/* tests/support/* tests/fuzz/*.cpp tests/fuzz/*.h \
  simulator/*.h tests/simulator/*.cpp tests/device/* image/*.h tests/image/*.cpp tests/image/*.h
echo "lint: clang-tidy, cppcheck and clang-format found nothing"
if [ -n "$release" ]; then
  sort -u "$release" >scripts/lint-clean.txt
  echo "lint: the clean results of $(wc -l <scripts/lint-clean.txt) sources written to scripts/lint-clean.txt"
fi
