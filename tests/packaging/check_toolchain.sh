#!/usr/bin/env bash
# The controller's toolchain file takes the compilers' prefix and the sysroot
# from cache variables or the environment. Given Debian's own values as cache
# variables (the prefix as a path), the release build makes the same tool,
# byte for byte, as REFERENCE, built with the defaults; given them in the
# environment, the configure takes them. The release build goes to
# BUILD_DIR: beside REFERENCE's build, the compiler cache, where there is
# one, gives it the same compilations.
#   check_toolchain.sh SOURCE_DIR OUT_DIR CMAKE REFERENCE BUILD_DIR
set -euo pipefail
src=$1 out=$2 cmake=$3 reference=$4 build=$5
prefix=/usr/bin/powerpc-linux-gnu- sysroot=/usr/powerpc-linux-gnu
rm -rf "$out" "$build"
mkdir -p "$out"
fail=0
cd "$src"

if ! { "$cmake" --preset release-ppc -B "$build" -DZEL_CROSS_PREFIX=$prefix -DZEL_CROSS_SYSROOT=$sysroot &&
  "$cmake" --build "$build" -j2 --target zel_eep; } >"$out/cache.log" 2>&1; then
  cat "$out/cache.log"
  echo "FAIL: building with the toolchain settings as cache variables"
  exit 1
fi
cmp "$reference" "$build/zel_eep" || { echo "FAIL: not the tool the defaults build"; fail=1; }

# cached: NAME VALUE, from a build tree's cache.
cached() {
  sed -n "s|^$2:[A-Z]*=||p" "$1/CMakeCache.txt"
}
if ! ZEL_CROSS_PREFIX=$prefix ZEL_CROSS_SYSROOT=$sysroot "$cmake" --preset release-ppc -B "$out/env" \
  >"$out/env.log" 2>&1; then
  cat "$out/env.log"
  echo "FAIL: configuring with the toolchain settings in the environment"
  exit 1
fi
for setting in "ZEL_CROSS_PREFIX $prefix" "ZEL_CROSS_SYSROOT $sysroot"; do
  read -r name value <<<"$setting"
  got=$(cached "$out/env" "$name")
  [ "$got" = "$value" ] || { echo "FAIL: from the environment, $name is '$got', expected '$value'"; fail=1; }
done
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$out"/env/CMakeFiles/*/CMakeCXXCompiler.cmake)
[ "$compiler" = "${prefix}g++" ] || { echo "FAIL: from the environment, the compiler is '$compiler'"; fail=1; }
[ $fail -eq 0 ] && echo "toolchain settings: the same tool as the defaults build; the environment is read"
exit $fail
