#!/usr/bin/env bash
# Checks the controller's Debian package, the image tool's, the simulator's,
# the C library's, or the archive made beside the static package.
#   check_deb.sh control|contents|lintian|run|image|simulator|archive|library OUT_DIR PACKAGE VERSION ARCH [EMULATOR...]
# OUT_DIR holds the packages; PACKAGE is zel-eep or zel-eep-static (the
# tools linked statically, the image tool's package then zel-eep-image-static);
# ARCH is the Debian architecture expected. The emulator runs the tools when
# they are built for another CPU.
set -euo pipefail
mode=$1 out=$2 package=$3 version=$4 arch=$5
shift 5
emulator=("$@")
deb=$out/${package}_${version}_${arch}.deb
static=0 image_package=zel-eep-image
[[ $package == *-static ]] && static=1 image_package=zel-eep-image-static
[ -f "$deb" ] || { echo "FAIL: no $deb; there are:"; ls "$out"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check() {  # WHAT GOT EXPECTED
  [ "$2" = "$3" ] || { echo "FAIL: $1 is '$2', expected '$3'"; fail=1; }
}

# A static package depends on nothing and takes the dynamic one's place, in
# its version for what depends on a version of it; a dynamic one depends on
# the C library alone.
dependencies() {  # DEB DYNAMIC_PACKAGE
  local depends field
  depends=$(dpkg-deb -f "$1" Depends)
  if [ $static = 1 ]; then
    check Depends "$depends" ""
    check Pre-Depends "$(dpkg-deb -f "$1" Pre-Depends)" ""
    check Provides "$(dpkg-deb -f "$1" Provides)" "$2 (= $version)"
    for field in Conflicts Replaces; do
      check "$field" "$(dpkg-deb -f "$1" "$field")" "$2"
    done
  else
    [[ $depends =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] || { echo "FAIL: Depends is '$depends'"; fail=1; }
  fi
}

# Package fields, and /etc/zel_eep.conf as the only conffile.
control() {
  dpkg-deb -I "$deb"
  check Package "$(dpkg-deb -f "$deb" Package)" "$package"
  check Version "$(dpkg-deb -f "$deb" Version)" "$version"
  check Architecture "$(dpkg-deb -f "$deb" Architecture)" "$arch"
  dependencies "$deb" zel-eep
  dpkg-deb -e "$deb" "$work/control"
  check conffiles "$(cat "$work/control/conffiles")" /etc/zel_eep.conf
}

# Exactly these files, owned by root, the tool executable, the changelog up
# to date.
contents() {
  local listing
  listing=$(dpkg-deb -c "$deb")
  echo "$listing"
  check files "$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort | xargs)" \
    "./etc/zel_eep.conf ./usr/bin/zel_eep ./usr/share/bash-completion/completions/zel_eep \
./usr/share/doc/$package/changelog.gz ./usr/share/doc/$package/copyright ./usr/share/man/man1/zel_eep.1.gz"
  check owners "$(awk '{print $2}' <<<"$listing" | sort -u | xargs)" root/root
  check "tool mode" "$(awk '$6 == "./usr/bin/zel_eep" {print $1}' <<<"$listing")" -rwxr-xr-x
  # A new version needs its changelog entry.
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/changelog.gz" >"$work/changelog.gz"
  check "changelog's latest entry" "$(zcat "$work/changelog.gz" | head -n 1 | cut -d ' ' -f 1-2)" \
    "zel-eep ($version)"
}

# No errors and no warnings; information and experimental tags are shown.
lintian_check() {  # [DEB]
  local rc=0
  lintian --fail-on error,warning --display-info --display-experimental "${1:-$deb}" >"$work/lintian" 2>&1 || rc=$?
  grep -v "running with root privileges" "$work/lintian" || true
  [ $rc -eq 0 ] || { echo "FAIL: lintian exit status $rc"; fail=1; }
}

# Unpacked into a temporary root, the tool runs; under the emulator it reads
# the package's configuration file and writes through the lock handshake.
run() {
  dpkg -x "$deb" "$work/root"
  local tool=$work/root/usr/bin/zel_eep got
  got=$("${emulator[@]}" "$tool" -v) || { echo "FAIL: -v exit status $?"; fail=1; }
  [[ $got == "Program version: V"* ]] || { echo "FAIL: -v printed '$got'"; fail=1; }
  [ ${#emulator[@]} -gt 0 ] && run_as_controller "$tool"
  [ $fail -eq 0 ] && echo "the packaged tool runs"
}

# qemu-user's -L prefix also serves absolute paths that exist under it, so
# the tool finds the package's /etc/zel_eep.conf in the temporary root. Only
# the dynamic tools get the target's C library there: the static ones must
# run without any.
run_as_controller() {  # TOOL
  local root=$work/root qemu=("${emulator[0]}" -L "$work/root") got
  [ $static = 1 ] || ln -s "$(sysroot)/lib" "$root/lib"
  got=$("${qemu[@]}" "$1" -r variant) && { echo "FAIL: -r variant without EEPROM succeeded"; fail=1; }
  # Both keys found, no syntax error: the controller's EEPROM path is all
  # that is missing here.
  check "-r variant with the shipped configuration" "$got" "error: could not init eeprom access"

  # The sample controller, made by the image tool's package.
  dpkg -x "$out/${image_package}_${version}_${arch}.deb" "$root"
  "${qemu[@]}" "$root/usr/bin/zel_eep_image" create "$root/usr/share/doc/zel-eep-image/examples/sample.json" "$work/eeprom"
  printf 'locked\n' >"$work/lock"
  printf 'eeprom_file = %s\nlock_file = %s\n' "$work/eeprom" "$work/lock" >"$root/etc/zel_eep.conf"
  check "-r variant" "$("${qemu[@]}" "$1" -r variant)" 1234567
  check "-w udreqdf 1" "$("${qemu[@]}" "$1" -w udreqdf 1 && echo ok)" ok
  check "-r udreqdf" "$("${qemu[@]}" "$1" -r udreqdf)" 1
  check "lock file" "$(cat "$work/lock")" locked
}

# The simulator's package: the simulator alone, with its run-time libraries.
simulator() {
  local sim=$out/zel-eep-sim_${version}_${arch}.deb
  [ -f "$sim" ] || { echo "FAIL: no $sim"; fail=1; return; }
  dpkg-deb -I "$sim"
  check "simulator files" "$(dpkg-deb -c "$sim" | awk '$1 !~ /^d/ {print $6}' | sort | xargs)" \
    "./usr/bin/zel_eep_sim ./usr/share/doc/zel-eep-sim/changelog.gz ./usr/share/doc/zel-eep-sim/copyright ./usr/share/man/man1/zel_eep_sim.1.gz"
  local depends
  depends=$(dpkg-deb -f "$sim" Depends)
  [[ $depends == *libfuse3* ]] || { echo "FAIL: no dependency on libfuse3 in '$depends'"; fail=1; }
  # fusermount3, which mounts and unmounts for the simulator, is in fuse3.
  grep -qE '^fuse3( \(.*\))?$' <<<"${depends//, /$'\n'}" || { echo "FAIL: no dependency on fuse3 in '$depends'"; fail=1; }
  # Its images are made and read with the image tool.
  check "simulator Suggests" "$(dpkg-deb -f "$sim" Suggests)" zel-eep-image
  lintian_check "$sim"
}

# The archive for root file systems built without dpkg unpacks to the files
# of the tool's and the image tool's packages: the same paths, modes, owners
# and bytes.
archive() {
  local tgz=$out/${package}_${version}_${arch}.tar.gz tree
  [ -f "$tgz" ] || { echo "FAIL: no $tgz; there are:"; ls "$out"; fail=1; return; }
  mkdir "$work/deb" "$work/tgz"
  dpkg -x "$deb" "$work/deb"
  dpkg -x "$out/${image_package}_${version}_${arch}.deb" "$work/deb"
  tar -xzf "$tgz" -C "$work/tgz"
  for tree in deb tgz; do
    (cd "$work/$tree" && find . -mindepth 1 -printf '%M %u/%g %p\n' | sort) >"$work/$tree.list"
  done
  cat "$work/tgz.list"
  diff -u "$work/deb.list" "$work/tgz.list" || { echo "FAIL: the archive's files differ from the package's"; fail=1; }
  diff -r "$work/deb" "$work/tgz" || { echo "FAIL: the archive's file contents differ from the package's"; fail=1; }
}

# The image tool's package: its files, its dependencies as the tool's
# package has them, lintian; unpacked, it makes the sample image and checks
# it (under the emulator for the controller's package; linked statically,
# with no C library in the emulator's root).
image() {
  local img=$out/${image_package}_${version}_${arch}.deb
  [ -f "$img" ] || { echo "FAIL: no $img; there are:"; ls "$out"; fail=1; return; }
  dpkg-deb -I "$img"
  check Package "$(dpkg-deb -f "$img" Package)" "$image_package"
  check "image tool files" "$(dpkg-deb -c "$img" | awk '$1 !~ /^d/ {print $6}' | sort | xargs)" \
    "./usr/bin/zel_eep_image ./usr/share/bash-completion/completions/zel_eep_image \
./usr/share/doc/$image_package/changelog.gz ./usr/share/doc/$image_package/copyright \
./usr/share/doc/zel-eep-image/examples/production.json ./usr/share/doc/zel-eep-image/examples/sample.json \
./usr/share/man/man1/zel_eep_image.1.gz"
  dependencies "$img" zel-eep-image
  # Its live commands read the configuration the tool's package holds (the
  # static tool's package provides zel-eep).
  check "image tool Recommends" "$(dpkg-deb -f "$img" Recommends)" zel-eep
  lintian_check "$img"
  dpkg -x "$img" "$work/image"
  local run_img=("${emulator[@]}" "$work/image/usr/bin/zel_eep_image")
  if [ $static = 1 ] && [ ${#emulator[@]} -gt 0 ]; then
    mkdir "$work/no-libc"
    run_img=("${emulator[0]}" -L "$work/no-libc" "$work/image/usr/bin/zel_eep_image")
  fi
  "${run_img[@]}" create "$work/image/usr/share/doc/zel-eep-image/examples/sample.json" "$work/sample.bin" ||
    { echo "FAIL: the packaged zel_eep_image cannot create the sample"; fail=1; }
  check "check of the sample" "$("${run_img[@]}" check "$work/sample.bin" | grep -c ' ok$')" 7
  check "variant of the sample" "$("${run_img[@]}" show --json "$work/sample.bin" | grep '"variant"' | tr -d ' ,')" \
    '"variant":1234567'
}

# The C library's packages: the run-time library alone, named after its
# SONAME, with its shlibs, symbols and ldconfig trigger; the development
# files in the -dev package, which needs that very version; both lintian
# clean. Then every package of the build installs into one dpkg root: no
# file of one package in another.
library() {
  local lib=$out/libzel-eep1_${version}_${arch}.deb dev=$out/libzel-eep-dev_${version}_${arch}.deb
  local multiarch
  if [ ! -f "$lib" ] || [ ! -f "$dev" ]; then
    echo "FAIL: no library packages; there are:"
    ls "$out"
    fail=1
    return
  fi
  multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
  dpkg-deb -I "$lib"
  check "library Package" "$(dpkg-deb -f "$lib" Package)" libzel-eep1
  check "library Section" "$(dpkg-deb -f "$lib" Section)" libs
  local depends
  depends=$(dpkg-deb -f "$lib" Depends)
  [[ $depends =~ ^libc6\ \(\>=\ 2\.[0-9.]+\)$ ]] || { echo "FAIL: the library's Depends is '$depends'"; fail=1; }
  check "library files" "$(dpkg-deb -c "$lib" | awk '$1 !~ /^d/ {print $1, $6}' | sort | xargs)" \
    "-rw-r--r-- ./usr/lib/$multiarch/libzel_eep.so.$version -rw-r--r-- ./usr/share/doc/libzel-eep1/changelog.gz \
-rw-r--r-- ./usr/share/doc/libzel-eep1/copyright lrwxrwxrwx ./usr/lib/$multiarch/libzel_eep.so.1"
  dpkg-deb -e "$lib" "$work/lib-control"
  check shlibs "$(cat "$work/lib-control/shlibs")" "libzel_eep 1 libzel-eep1 (>= $version)"
  check triggers "$(cat "$work/lib-control/triggers")" "activate-noawait ldconfig"
  check "symbols header" "$(head -n 1 "$work/lib-control/symbols")" "libzel_eep.so.1 libzel-eep1 #MINVER#"
  grep -q "^ zel_eep_commit@ZEL_EEP_1 $version\$" "$work/lib-control/symbols" ||
    { echo "FAIL: zel_eep_commit is not in the symbols file:"; cat "$work/lib-control/symbols"; fail=1; }
  lintian_check "$lib"

  dpkg-deb -I "$dev"
  check "-dev Package" "$(dpkg-deb -f "$dev" Package)" libzel-eep-dev
  check "-dev Section" "$(dpkg-deb -f "$dev" Section)" libdevel
  check "-dev Depends" "$(dpkg-deb -f "$dev" Depends)" "libzel-eep1 (= $version)"
  check "-dev files" "$(dpkg-deb -c "$dev" | awk '$1 !~ /^d/ {print $6}' | sort | xargs)" \
    "./usr/include/zel_eep.h ./usr/lib/$multiarch/cmake/ZelEep/ZelEepConfig.cmake \
./usr/lib/$multiarch/cmake/ZelEep/ZelEepConfigVersion.cmake ./usr/lib/$multiarch/cmake/ZelEep/ZelEepTargets-release.cmake \
./usr/lib/$multiarch/cmake/ZelEep/ZelEepTargets.cmake ./usr/lib/$multiarch/libzel_eep.a ./usr/lib/$multiarch/libzel_eep.so \
./usr/lib/$multiarch/pkgconfig/zel-eep.pc ./usr/share/doc/libzel-eep-dev/changelog.gz ./usr/share/doc/libzel-eep-dev/copyright \
./usr/share/doc/libzel-eep-dev/examples/zel_eep_example.c ./usr/share/man/man3/zel_eep.3.gz"
  dpkg-deb --fsys-tarfile "$dev" | tar -xOf - "./usr/lib/$multiarch/pkgconfig/zel-eep.pc" >"$work/zel-eep.pc"
  check "zel-eep.pc prefix" "$(sed -n 's/^prefix=//p' "$work/zel-eep.pc")" /usr
  check "zel-eep.pc libdir" "$(sed -n 's/^libdir=//p' "$work/zel-eep.pc")" "\${prefix}/lib/$multiarch"
  lintian_check "$dev"

  local root=$work/dpkg-root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  # Only the C library and fuse3 come from elsewhere.
  if ! dpkg --root="$root" --force-depends --force-architecture --install "$out"/*.deb >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    echo "FAIL: the packages do not install side by side"
    fail=1
  fi
  check "installed packages" "$(dpkg --root="$root" --get-selections | awk '{print $1}' | sed 's/:.*//' | sort | xargs)" \
    "$(for deb in "$out"/*.deb; do dpkg-deb -f "$deb" Package; done | sort | xargs)"
}

# The emulator's -L folder: the target's C library.
sysroot() {
  local i
  for ((i = 0; i < ${#emulator[@]} - 1; i++)); do
    [ "${emulator[i]}" = -L ] && { echo "${emulator[i + 1]}"; return; }
  done
  echo "FAIL: no -L in the emulator command ${emulator[*]}" >&2
  exit 1
}

case $mode in
  control) control ;;
  contents) contents ;;
  lintian) lintian_check ;;
  run) run ;;
  image) image ;;
  simulator) simulator ;;
  archive) archive ;;
  library) library ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
exit $fail
