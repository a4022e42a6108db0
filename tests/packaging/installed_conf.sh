# shellcheck shell=bash
# Sourced by the install checks.
#   reads_installed_conf ROOT TOOL QEMU [LIBDIR]
# qemu-user's -L root serves the absolute paths that exist under it, so the
# installed tool, run with the install's DESTDIR as its root, opens the
# sample configuration installed there only if it was built to read that
# very path. The sample names both keys; the tool then looks for the
# controller's EEPROM, which the build machine lacks. LIBDIR, the target's
# C library, is linked in as ROOT/lib for a dynamic tool of another CPU.
# Prints a FAIL line and returns 1 when the tool reads another file.
reads_installed_conf() {
  local root=$1 tool=$2 qemu=$3 libdir=${4:-} got
  [ -n "$libdir" ] && ln -s "$libdir" "$root/lib"
  got=$(env -u ZEL_EEP_CONF "$qemu" -L "$root" "$tool" -r variant)
  [ -n "$libdir" ] && rm "$root/lib"
  if [ "$got" != "error: could not init eeprom access" ]; then
    echo "FAIL: the installed tool does not read the installed configuration: $got"
    return 1
  fi
}
