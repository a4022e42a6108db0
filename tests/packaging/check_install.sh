#!/usr/bin/env bash
# Installs the build into temporary DESTDIRs: whole and the controller's
# component alone under prefixes of their own (cmake --install --prefix),
# and the controller's component under the prefix the build was configured
# with. Checks that exactly the expected files arrive: the sample
# configuration in the configuration directory of the prefix installed to,
# as GNUInstallDirs lays it out, never in the /etc of another prefix; under
# the configured prefix as INSTALLED_CONF, its configuration directory's
# file; where that is CONF_PATH, the path the tool was built to read, the
# installed tool runs and reads it.
#   check_install.sh BUILD_DIR CMAKE WITH_SIMULATOR(0|1) CONF_PATH INSTALLED_CONF LIBDIR [EMULATOR...]
# LIBDIR is where the C library's files go below the prefix (none: the
# build has no library).
# The emulator (qemu-ppc -L <sysroot>) runs the tool when it is built for
# another CPU; else qemu-user for this machine's CPU serves the check of the
# configuration's path.
set -euo pipefail
# shellcheck source=SCRIPTDIR/installed_conf.sh
source "$(dirname "$0")/installed_conf.sh"
build=$1 cmake=$2 with_sim=$3 conf=$4 installed_conf=$5 library_dir=$6
shift 6
emulator=("$@")
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")

controller_files() {  # PREFIX CONF: the controller's files, one a line
  printf '%s\n' "$1/bin/zel_eep" "$2" "$1/share/bash-completion/completions/zel_eep" "$1/share/man/man1/zel_eep.1"
}

whole_files() {  # PREFIX CONF: every file of the build, one a line
  local prefix=$1 file config cmake_dir
  controller_files "$prefix" "$2"
  for file in bin/zel_eep_image share/bash-completion/completions/zel_eep_image \
    share/doc/zel-eep-image/examples/sample.json share/doc/zel-eep-image/examples/production.json \
    share/man/man1/zel_eep_image.1; do
    echo "$prefix/$file"
  done
  if [ "$with_sim" = 1 ]; then
    printf '%s\n' "$prefix/bin/zel_eep_sim" "$prefix/share/man/man1/zel_eep_sim.1"
  fi
  if [ "$library_dir" != none ]; then
    # The CMake package's file for the build's configuration.
    config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
    cmake_dir=$library_dir/cmake/ZelEep
    for file in "$library_dir"/libzel_eep.so.1.4.0 "$library_dir"/libzel_eep.so.1 "$library_dir"/libzel_eep.so \
      "$library_dir"/libzel_eep.a "$library_dir"/pkgconfig/zel-eep.pc "$cmake_dir"/ZelEepConfig.cmake \
      "$cmake_dir"/ZelEepConfigVersion.cmake "$cmake_dir"/ZelEepTargets.cmake \
      "$cmake_dir/ZelEepTargets-${config:-noconfig}.cmake" include/zel_eep.h share/man/man3/zel_eep.3 \
      share/doc/libzel-eep-dev/examples/zel_eep_example.c; do
      echo "$prefix/$file"
    done
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check_tree() {  # NAME DESTDIR "INSTALL OPTIONS" LISTING
  local name=$1 destdir=$2 options=$3 listing=$4
  # shellcheck disable=SC2086  # the options are words
  DESTDIR=$destdir "$cmake" --install "$build" $options >/dev/null
  if ! diff -u <(sed "s|^|$destdir|" <<<"$listing" | sort) <(find "$destdir" ! -type d | sort); then
    echo "FAIL: the $name install holds other files than expected"
    fail=1
  fi
}

# Other prefixes, each with its configuration directory as GNUInstallDirs
# has it.
prefix=/opt/zel-eep-test
check_tree "whole $prefix" "$work/whole" "--prefix $prefix" "$(whole_files "$prefix" "/etc$prefix/zel_eep.conf")"
while read -r other other_conf; do
  check_tree "controller $other" "$work/other$other" "--prefix $other --component zel_eep" \
    "$(controller_files "$other" "$other_conf")"
done <<'PREFIXES'
/srv/zel-eep-test /srv/zel-eep-test/etc/zel_eep.conf
/opt/zel-eep-test /etc/opt/zel-eep-test/zel_eep.conf
/usr /etc/zel_eep.conf
PREFIXES
# The configured prefix: its own configuration directory.
check_tree controller "$work/controller" "--component zel_eep" "$(controller_files "$configured" "$installed_conf")"

# pkg-config's file names the prefix of the install, not the build's.
if [ "$library_dir" != none ]; then
  got=$(sed -n 's/^prefix=//p' "$work/whole$prefix/$library_dir/pkgconfig/zel-eep.pc")
  [ "$got" = "$prefix" ] || { echo "FAIL: zel-eep.pc's prefix is '$got', not $prefix"; fail=1; }
fi

tool=$work/controller$configured/bin/zel_eep
if ! version=$("${emulator[@]}" "$tool" -v) || [[ $version != "Program version: V"* ]]; then
  echo "FAIL: the installed tool does not run: $version"
  fail=1
fi
qemu=${emulator[0]:-qemu-$(uname -m)} libdir=
[ ${#emulator[@]} -gt 2 ] && [ "${emulator[1]}" = -L ] && libdir=${emulator[2]}/lib
if [ "$installed_conf" = "$conf" ]; then
  reads_installed_conf "$work/controller" "$tool" "$qemu" "$libdir" || fail=1
fi
[ $fail -eq 0 ] && echo "install under $configured: the tool runs, reads $conf, the sample is $installed_conf; other prefixes keep to their own"
exit $fail
