#!/usr/bin/env bash
# The controller's packages from the dynamic and the static release build
# (the C library's from the dynamic one alone), copied into one folder as the README's commands put them: every package
# keeps a name of its own, so none replaces another.
#   check_side_by_side.sh VERSION ARCH DYNAMIC_OUT STATIC_OUT
set -euo pipefail
shopt -s nullglob
version=$1 arch=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for out in "$@"; do
  for package in "$out"/*.deb "$out"/*.tar.gz; do
    name=$(basename "$package")
    [ -e "$work/$name" ] && { echo "FAIL: two builds make $name"; fail=1; }
    cp "$package" "$work/"
  done
done
expected=("zel-eep_${version}_$arch.deb" "zel-eep-image_${version}_$arch.deb" "zel-eep-static_${version}_$arch.deb"
  "zel-eep-image-static_${version}_$arch.deb" "zel-eep-static_${version}_$arch.tar.gz"
  "libzel-eep1_${version}_$arch.deb" "libzel-eep-dev_${version}_$arch.deb")
if ! diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$work" && printf '%s\n' * | sort); then
  echo "FAIL: the folder holds other packages than expected"
  fail=1
fi
[ $fail -eq 0 ] && echo "the packages of both builds lie side by side"
exit $fail
