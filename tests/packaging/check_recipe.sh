#!/usr/bin/env bash
# Builds and installs the programs as a root file system's build system does:
# no preset, the install prefix /usr and nothing else (for the controller
# also the toolchain file, with a sysroot laid out as a root file system, as
# SDKs have it, given in the environment), then `cmake --build` and
# `cmake --install` of everything into a DESTDIR, on a machine that lacks
# GoogleTest's sources and the JSON library: the cross build's sysroot has
# no JSON library, and the native build is told GoogleTest's sources are
# elsewhere and that the JSON library is not there. No tests, no simulator
# and no image tool are built; exactly the tool's files arrive, the
# configuration in /etc, the manual page names that path, and the installed
# tool reads it. A cross build must also know its packages' Debian
# architecture.
#   check_recipe.sh SOURCE_DIR OUT_DIR CMAKE QEMU [TOOLCHAIN_FILE SYSROOT ARCH]
# QEMU (qemu-user for the build's CPU) runs the installed tool; SYSROOT is
# the toolchain's, in either layout; ARCH the Debian architecture expected.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=SCRIPTDIR/installed_conf.sh
source "$here/installed_conf.sh"
src=$1 out=$2 cmake=$3 qemu=$4 toolchain=${5:-} sysroot=${6:-} arch=${7:-}
rm -rf "$out"
mkdir -p "$out"
settings=(-DCMAKE_INSTALL_PREFIX=/usr)
environment=()
libdir=
if [ -z "$toolchain" ]; then
  settings+=(-DZEL_GTEST_SOURCE_DIR="$out/no-googletest" -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
else
  libdir=$sysroot/lib
  if [ ! -d "$sysroot/usr/include" ]; then
    mkdir -p "$out/sysroot/usr"
    ln -s "$sysroot/include" "$out/sysroot/usr/include"
    ln -s "$sysroot/lib" "$out/sysroot/usr/lib"
    ln -s usr/lib "$out/sysroot/lib"
    sysroot=$out/sysroot
  fi
  settings+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  environment=(ZEL_CROSS_SYSROOT="$sysroot")
fi

destdir=$out/root
if ! { env "${environment[@]}" "$cmake" -S "$src" -B "$out/build" -G Ninja "${settings[@]}" &&
  "$cmake" --build "$out/build" -j2 &&
  DESTDIR=$destdir "$cmake" --install "$out/build"; } >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  echo "FAIL: the recipe's configure, build or install"
  exit 1
fi

fail=0
# cached NAME: a setting from the build tree's cache.
cached() {
  sed -n "s|^$1:[A-Z]*=||p" "$out/build/CMakeCache.txt"
}
for setting in BUILD_TESTING ZEL_EEP_SIMULATOR; do
  [ "$(cached $setting)" = OFF ] || { echo "FAIL: $setting is '$(cached $setting)', expected OFF"; fail=1; }
done
[ -e "$out/build/googletest" ] && { echo "FAIL: GoogleTest is configured"; fail=1; }
grep -q 'zel_eep_image is not built' "$out/build.log" ||
  { echo "FAIL: no word that the image tool is left out without the JSON library"; fail=1; }
expected=(etc/zel_eep.conf usr/bin/zel_eep usr/share/bash-completion/completions/zel_eep usr/share/man/man1/zel_eep.1)
if ! diff -u <(printf "$destdir/%s\n" "${expected[@]}") <(find "$destdir" ! -type d | sort); then
  echo "FAIL: the install holds other files than expected"
  fail=1
fi
grep -qx '.It Pa /etc/zel_eep.conf' "$destdir/usr/share/man/man1/zel_eep.1" ||
  { echo "FAIL: the manual page does not name /etc/zel_eep.conf"; fail=1; }
reads_installed_conf "$destdir" "$destdir/usr/bin/zel_eep" "$qemu" "$libdir" || fail=1

if [ -n "$toolchain" ]; then
  got=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$out/build/CPackConfig.cmake")
  [ "$got" = "$arch" ] || { echo "FAIL: the packages' architecture is '$got', expected $arch"; fail=1; }
fi
[ $fail -eq 0 ] && echo "recipe install: /etc/zel_eep.conf installed and read by the installed tool"
exit $fail
