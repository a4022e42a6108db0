#!/bin/sh
# The production, service and updater commands, run against one EEPROM:
# under a real kernel's EEPROM driver in the guest, and against the
# simulated device on the build machine. Both runs must print the same
# transcript, byte for byte.
#
# Usage: scenario.sh WORK
#   ZEL_EEP_CONF  names the configuration (eeprom_file, lock_file)
#   EEPROM, LOCK  the two files it names; the lock file reads "unlocked"
#   IMAGE         the image the EEPROM was filled with
#   DESCRIPTION   the description it was made from
#   RUN_DIR       the programs' run-time directory, empty at the start (its
#                 files are listed at the end)
#   zel_eep and zel_eep_image are found through PATH, as on the controller.
#
# Each command is printed, then its standard output and error, each line
# behind "out| " or "err| ", "(no line end)" when the last line has none,
# and its exit status. The paths that differ between the two runs, and
# nothing else, are masked: the EEPROM file as <eeprom>, the lock file as
# <lock>, the image as <image>, the description as <description>, the
# working folder as <work>.
set -u
work=$1
mkdir -p "$work"

paths() {  # the run's own paths masked, standard input to output
  sed -e "s|$EEPROM|<eeprom>|g" -e "s|$LOCK|<lock>|g" -e "s|$IMAGE|<image>|g" \
    -e "s|$DESCRIPTION|<description>|g" -e "s|$work|<work>|g"
}

mask() {  # FILE PREFIX: FILE's lines behind PREFIX, the run's paths masked
  [ -s "$1" ] || return 0
  paths <"$1" | sed -e "s/^/$2| /"
  [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ] || echo "(no line end)"
}

run() {  # COMMAND...: the command, its output, error output and status
  echo "\$ $*" | paths
  # A command that hangs is ended (exit 143 after SIGTERM) after LIMIT
  # seconds: far more than any command takes, even emulated twice.
  timeout "${LIMIT:-120}" "$@" >"$work/.out" 2>"$work/.err"
  status=$?
  mask "$work/.out" out
  mask "$work/.err" err
  echo "exit $status"
}

bytes() {  # FILE: every byte, in hexadecimal
  od -Ax -tx1 -v "$1"
}

echo "== production: version and every entry"
run zel_eep -v
for entry in variant extsrn intsrn type udreqdf udreqtftp udrequsb udstatglob \
  udstatimg ecuudstatus ecuudcounter system udstat; do
  run zel_eep -r "$entry"
done
run zel_eep -r nosuchentry

echo "== service: writable entries, refusals, read back"
run zel_eep -w udreqdf 1
run zel_eep -w udreqtftp 0x10
run zel_eep -w udrequsb 017
run zel_eep -w ecuudstatus 65535
run zel_eep -w ecuudcounter 7
run zel_eep -w udreqdf 256
run zel_eep -w ecuudcounter 65536
run zel_eep -w variant 5
run zel_eep -w udstat 1
run zel_eep -w udreqdf
for entry in udreqdf udreqtftp udrequsb ecuudstatus ecuudcounter udstat; do
  run zel_eep -r "$entry"
done
run zel_eep -w udstat 0
run zel_eep -r udstat
run zel_eep -r udstatglob
run zel_eep -f all

echo "== updater: the image tool on the live EEPROM"
run zel_eep_image where
run zel_eep_image where eeprom
run zel_eep_image where lock
run zel_eep_image show
run zel_eep_image show --json
run zel_eep_image check
run zel_eep_image read "$work/backup.bin"
run cmp "$work/backup.bin" "$EEPROM"
run zel_eep_image write --dry-run image2status=FLASHED globalstatus=FLASHED udreqdf=0 ecuudcounter=4
run zel_eep_image write image2status=FLASHED globalstatus=FLASHED udreqdf=0 ecuudcounter=4
run zel_eep_image write image2status=FLASHED globalstatus=FLASHED udreqdf=0 ecuudcounter=4
run zel_eep -r udstatimg
run zel_eep_image write system.intsrn=IS777
run zel_eep_image write --identity system.extsrn=129876543210 system.intsrn=IS777
run zel_eep -r system
run zel_eep_image write --dry-run --identity --image "$IMAGE"
run zel_eep_image write --identity --image "$IMAGE"
run cmp "$IMAGE" "$EEPROM"

echo "== damaged lists: the system list's CRC word, the dataflash flag's value"
run zel_eep_image write --identity --description "$DESCRIPTION"
printf '\377\377' | dd of="$EEPROM" bs=1 seek=60 conv=notrunc 2>/dev/null
printf '\125' | dd of="$EEPROM" bs=1 seek=258 conv=notrunc 2>/dev/null
run zel_eep_image check
run zel_eep -r system
run zel_eep -r udreqdf
run zel_eep -w udreqdf 2
run zel_eep -f all
run zel_eep_image check
run zel_eep -r udreqdf

echo "== read-only: the EEPROM through a read-only bind mount"
# Reads need read access only; writes are refused at once, with the reason.
: >"$work/ro-eeprom"
if mount -o bind "$EEPROM" "$work/ro-eeprom" && mount -o remount,bind,ro "$work/ro-eeprom"; then
  printf 'eeprom_file = %s\nlock_file = %s\n' "$work/ro-eeprom" "$LOCK" >"$work/ro.conf"
  for command in "zel_eep -r system" "zel_eep -r udreqdf" "zel_eep_image check" \
    "zel_eep_image show" "zel_eep_image read $work/ro-backup.bin" "cmp $work/ro-backup.bin $EEPROM" \
    "zel_eep -w udreqdf 3" "zel_eep -f all" "zel_eep_image write udreqdf=3"; do
    # shellcheck disable=SC2086 # the command's words
    run env ZEL_EEP_CONF="$work/ro.conf" $command
  done
  umount "$work/ro-eeprom"
else
  echo "no read-only bind mount"
fi

echo "== final state"
echo "eeprom:"
bytes "$EEPROM"
echo "lock:"
bytes "$LOCK"
echo "run directory:"
ls -A "$RUN_DIR"
