#!/usr/bin/env bash
# fetch.sh CACHE PACKAGE: the Debian package's files, unpacked (not
# installed) into CACHE/PACKAGE, downloaded with apt-get when not there yet.
# Prints that folder. Exit 1, with the reason on standard error, when the
# package cannot be had.
set -euo pipefail
cache=$1
package=$2
dir=$cache/$package
if [ ! -e "$dir/.unpacked" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  # apt's download user may not write to the cache: download as ourselves.
  if ! (cd "$tmp" && apt-get download -o APT::Sandbox::User=root "$package" >&2); then
    echo "fetch: could not download $package" >&2
    exit 1
  fi
  dpkg-deb -x "$tmp"/*.deb "$tmp/root"
  rm -rf "$dir"
  mv "$tmp/root" "$dir"
  touch "$dir/.unpacked"
fi
echo "$dir"
