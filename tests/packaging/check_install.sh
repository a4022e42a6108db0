#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under a prefix of its own, once
# whole and once the controller's component alone, checks that exactly the
# expected files arrive there, the configuration as CONF_PATH, the path the
# tool was built to read, and that the installed tool runs and reads it.
#   check_install.sh BUILD_DIR CMAKE WITH_SIMULATOR(0|1) CONF_PATH [EMULATOR...]
# The emulator (qemu-ppc -L <sysroot>) runs the tool when it is built for
# another CPU; else qemu-user for this machine's CPU serves the check of the
# configuration's path.
set -euo pipefail
# shellcheck source=SCRIPTDIR/installed_conf.sh
source "$(dirname "$0")/installed_conf.sh"
build=$1 cmake=$2 with_sim=$3 conf=$4
shift 4
emulator=("$@")
prefix=/opt/zel-eep-test
# The configuration's path is absolute: --prefix does not move it.
controller_files=(
  "$prefix/bin/zel_eep"
  "$conf"
  "$prefix/share/bash-completion/completions/zel_eep"
  "$prefix/share/man/man1/zel_eep.1"
)
whole_files=("${controller_files[@]}")
for file in bin/zel_eep_image share/bash-completion/completions/zel_eep_image \
  share/doc/zel-eep-image/examples/sample.json share/doc/zel-eep-image/examples/production.json \
  share/man/man1/zel_eep_image.1; do
  whole_files+=("$prefix/$file")
done
[ "$with_sim" = 1 ] && whole_files+=("$prefix/bin/zel_eep_sim" "$prefix/share/man/man1/zel_eep_sim.1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check_tree() {  # NAME DESTDIR "INSTALL OPTIONS" FILE...
  local name=$1 destdir=$2 options=$3
  shift 3
  # shellcheck disable=SC2086  # the options are words
  DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" $options >/dev/null
  if ! diff -u <(printf "$destdir%s\n" "$@" | sort) <(find "$destdir" ! -type d | sort); then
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
qemu=${emulator[0]:-qemu-$(uname -m)} libdir=
[ ${#emulator[@]} -gt 2 ] && [ "${emulator[1]}" = -L ] && libdir=${emulator[2]}/lib
reads_installed_conf "$work/controller" "$tool" "$qemu" "$libdir" || fail=1
[ $fail -eq 0 ] && echo "install under $prefix: ${#controller_files[@]} files, the tool runs and reads $conf"
exit $fail
