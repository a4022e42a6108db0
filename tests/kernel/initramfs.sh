#!/usr/bin/env bash
# initramfs.sh OUT ROOT: packs the folder ROOT, laid out by the functions
# below (sourced by the driver), into the gzip'd cpio archive OUT.
#
# Sourced, it offers:
#   add_busybox ROOT              busybox (static) and its applets in /bin
#   add_modules ROOT MODDIR NAME[=PARAMS]...
#                                 the modules and every module they depend
#                                 on (their "depends=" field) from the
#                                 kernel's module folder, and /modules/order
#   add_program ROOT DEST FILE [SYSROOT]
#                                 FILE as DEST, with the shared libraries it
#                                 needs: the build machine's at their paths
#                                 under ROOT, or SYSROOT's under ROOT/sysroot
set -euo pipefail

add_busybox() {
  mkdir -p "$1/bin"
  cp /bin/busybox "$1/bin/busybox"
  local applet
  for applet in $(/bin/busybox --list); do
    [ -e "$1/bin/$applet" ] || ln -s busybox "$1/bin/$applet"
  done
}

# The module's file under MODDIR, from its name (dashes and underscores
# are the same in module names).
module_file() {
  local pattern=${2//[-_]/[-_]}
  grep -m1 -E "(^|/)${pattern}\.ko(\.[a-z]+)?$" "$1/modules.order" || true
}

module_depends() {  # FILE: the modules it needs, from its modinfo section
  tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | head -n 1 | tr ',' ' '
}

add_modules() {
  local root=$1 moddir=$2 seen=" " order=()
  shift 2
  visit() {
    local name=$1 file dep
    file=$(module_file "$moddir" "$name")
    if [ -z "$file" ]; then
      # Built into the kernel: nothing to load.
      grep -qE "/${name//[-_]/[-_]}\.ko" "$moddir/modules.builtin" && return 0
      echo "initramfs: module $name not found in $moddir" >&2
      return 1
    fi
    case $seen in *" $file "*) return 0 ;; esac
    seen="$seen$file "
    for dep in $(module_depends "$moddir/$file"); do
      visit "$dep"
    done
    order+=("$file")
  }
  mkdir -p "$root/modules"
  : >"$root/modules/order"
  local arg name params file
  for arg in "$@"; do
    name=${arg%%=*}
    params=""
    [ "$arg" = "$name" ] || params=${arg#*=}
    order=()
    visit "$name"
    for file in "${order[@]}"; do
      cp "$moddir/$file" "$root/modules/"
      # The parameters belong to the module asked for, not its dependencies.
      if [ "$file" = "$(module_file "$moddir" "$name")" ]; then
        echo "$(basename "$file") $params" >>"$root/modules/order"
      else
        basename "$file" >>"$root/modules/order"
      fi
    done
  done
}

library_dirs() {  # SYSROOT: the folders a dynamic program's libraries are in
  if [ -n "$1" ]; then
    echo "$1/lib" "$1/usr/lib"
  else
    echo /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /lib /usr/lib
  fi
}

needed() {  # FILE: the shared libraries it names
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

add_program() {
  local root=$1 dest=$2 file=$3 sysroot=${4:-} interp lib dir found
  mkdir -p "$root/$(dirname "$dest")"
  cp "$file" "$root/$dest"
  interp=$(readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  [ -z "$interp" ] && return 0
  # Another machine's libraries go to ROOT/sysroot (the emulator's -L),
  # the build machine's to their own paths.
  local target=$root
  [ -z "$sysroot" ] || target=$root/sysroot
  mkdir -p "$target$(dirname "$interp")"
  cp -L "$sysroot$interp" "$target$interp"
  local pending seen=" "
  mapfile -t pending < <(needed "$file")
  while [ ${#pending[@]} -gt 0 ]; do
    lib=${pending[0]}
    pending=("${pending[@]:1}")
    case $seen in *" $lib "*) continue ;; esac
    seen="$seen$lib "
    found=""
    for dir in $(library_dirs "$sysroot"); do
      if [ -e "$dir/$lib" ]; then found=$dir/$lib; break; fi
    done
    if [ -z "$found" ]; then
      echo "initramfs: $lib (needed by $file) not found" >&2
      return 1
    fi
    local inside=${found#"$sysroot"}
    mkdir -p "$target$(dirname "$inside")"
    cp -L "$found" "$target$inside"
    mapfile -t -O "${#pending[@]}" pending < <(needed "$found")
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  out=$1
  root=$2
  (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 >"$out"
fi
