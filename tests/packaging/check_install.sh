#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under a prefix of its own, once
# whole and once the controller's component alone, checks that exactly the
# expected files arrive there, the configuration as CONF_PATH, the path the
# tool was built to read, and that the installed tool runs and reads it.
#   check_install.sh BUILD_DIR CMAKE WITH_SIMULATOR(0|1) CONF_PATH LIBDIR [EMULATOR...]
# LIBDIR is where the C library's files go below the prefix (none: the
# build has no library).
# The emulator (qemu-ppc -L <sysroot>) runs the tool when it is built for
# another CPU; else qemu-user for this machine's CPU serves the check of the
# configuration's path.
set -euo pipefail
# shellcheck source=SCRIPTDIR/installed_conf.sh
source "$(dirname "$0")/installed_conf.sh"
build=$1 cmake=$2 with_sim=$3 conf=$4 library_dir=$5
shift 5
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
if [ "$library_dir" != none ]; then
  # The CMake package's file for the build's configuration.
  config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
  cmake_dir=$library_dir/cmake/ZelEep
  for file in "$library_dir"/libzel_eep.so.1.4.0 "$library_dir"/libzel_eep.so.1 "$library_dir"/libzel_eep.so \
    "$library_dir"/libzel_eep.a "$library_dir"/pkgconfig/zel-eep.pc "$cmake_dir"/ZelEepConfig.cmake \
    "$cmake_dir"/ZelEepConfigVersion.cmake "$cmake_dir"/ZelEepTargets.cmake \
    "$cmake_dir/ZelEepTargets-${config:-noconfig}.cmake" include/zel_eep.h share/man/man3/zel_eep.3 \
    share/doc/libzel-eep-dev/examples/zel_eep_example.c; do
    whole_files+=("$prefix/$file")
  done
fi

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

# pkg-config's file names the prefix of the install, not the build's.
if [ "$library_dir" != none ]; then
  got=$(sed -n 's/^prefix=//p' "$work/whole$prefix/$library_dir/pkgconfig/zel-eep.pc")
  [ "$got" = "$prefix" ] || { echo "FAIL: zel-eep.pc's prefix is '$got', not $prefix"; fail=1; }
fi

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
