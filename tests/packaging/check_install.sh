#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under a prefix of its own, once
# whole and once the controller's component alone, checks that exactly the
# expected files arrive there, and runs the installed tool.
#   check_install.sh BUILD_DIR CMAKE WITH_SIMULATOR(0|1) [EMULATOR...]
# The emulator runs the tool when it is built for another CPU.
set -euo pipefail
build=$1 cmake=$2 with_sim=$3
shift 3
emulator=("$@")
prefix=/opt/zel-eep-test
controller_files=(
  bin/zel_eep
  etc/zel_eep.conf
  share/bash-completion/completions/zel_eep
  share/man/man1/zel_eep.1
)
whole_files=("${controller_files[@]}" bin/zel_eep_image share/bash-completion/completions/zel_eep_image
  share/doc/zel-eep-image/examples/sample.json share/man/man1/zel_eep_image.1)
[ "$with_sim" = 1 ] && whole_files+=(bin/zel_eep_sim share/man/man1/zel_eep_sim.1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check_tree() {  # NAME DESTDIR "INSTALL OPTIONS" FILE...
  local name=$1 destdir=$2 options=$3
  shift 3
  # shellcheck disable=SC2086  # the options are words
  DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" $options >/dev/null
  if ! diff -u <(printf "$destdir$prefix/%s\n" "$@" | sort) <(find "$destdir" ! -type d | sort); then
    echo "FAIL: the $name install holds other files than expected"
    fail=1
  fi
}

check_tree whole "$work/whole" "" "${whole_files[@]}"
check_tree controller "$work/controller" "--component zel_eep" "${controller_files[@]}"

tool=$work/controller$prefix/bin/zel_eep
if ! version=$("${emulator[@]}" "$tool" -v) || [[ $version != "Program version: V"* ]]; then
  echo "FAIL: the installed tool does not run: $version"
  fail=1
fi
[ $fail -eq 0 ] && echo "install under $prefix: ${#controller_files[@]} files, the tool runs"
exit $fail
