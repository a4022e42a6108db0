#!/bin/sh
# /init of the test guest: loads the kernel's I2C stub and EEPROM driver,
# and for each line of /runs makes an EEPROM of the named chip, fills it with
# the named image and runs the scenario on it. The transcripts go out on the
# second serial port as a base64 tar archive between two marker lines; the
# console gets progress and errors. Then the guest powers off.
#
# /runs: NAME CHIP IMAGE TOOLS, one run a line; TOOLS is the folder whose
# zel_eep and zel_eep_image the run calls.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/out

log() { echo "guest: $*"; }

# Modules in load order, each with its parameters (modules/order).
while read -r module params; do
  # shellcheck disable=SC2086 # the parameters are words
  insmod "/modules/$module" $params || log "insmod $module failed"
done </modules/order

adapter=""
for dir in /sys/bus/i2c/devices/i2c-*; do
  [ "$(cat "$dir/name" 2>/dev/null)" = "SMBus stub driver" ] && adapter=$dir
done
bus=${adapter##*/i2c-}

run_one() {  # NAME CHIP IMAGE TOOLS
  name=$1
  echo "$2 0x50" >"$adapter/new_device" || return 1
  eeprom=/sys/bus/i2c/devices/$bus-0050/eeprom
  [ -e "$eeprom" ] || return 1
  size=$(stat -c %s "/images/$3")
  log "$name: $2 at $eeprom, $(stat -c %s "$eeprom") bytes, image of $size"
  # For the record, not compared: what the simulator's files cannot show.
  log "$name: $(stat -c 'mode %a, owner %u:%g, inode %i' "$eeprom"); nvmem devices:" \
    "$(ls /sys/bus/nvmem/devices | tr '\n' ' ')"
  dd if="/images/$3" of="$eeprom" bs="$size" count=1 2>/dev/null
  cmp "/images/$3" "$eeprom" || return 1
  mkdir -p /etc/zel_eep-test
  echo unlocked >/etc/zel_eep-test/lock
  printf 'eeprom_file = %s\nlock_file = /etc/zel_eep-test/lock\n' "$eeprom" \
    >/etc/zel_eep-test/zel_eep.conf
  start=$(cut -d. -f1 /proc/uptime)
  PATH=$4:/bin ZEL_EEP_CONF=/etc/zel_eep-test/zel_eep.conf EEPROM=$eeprom \
    LOCK=/etc/zel_eep-test/lock IMAGE="/images/$3" DESCRIPTION=/images/sample.json \
    RUN_DIR=/run sh /scenario.sh "/tmp/work-$name" >"/tmp/out/$name.txt" 2>&1
  log "$name: scenario took $(($(cut -d. -f1 /proc/uptime) - start)) s"
  echo 0x50 >"$adapter/delete_device"
  rm -rf /etc/zel_eep-test
}

log "booted after $(cut -d' ' -f1 /proc/uptime) s, kernel $(uname -r)"
if [ -z "$adapter" ]; then
  log "no i2c-stub adapter"
else
  while read -r name chip image tools; do
    run_one "$name" "$chip" "$image" "$tools" || log "$name: the EEPROM could not be set up"
  done </runs
fi

stty -F /dev/ttyS1 raw -echo 2>/dev/null
{
  echo "--- transcripts begin"
  tar -C /tmp/out -cf - . | base64
  echo "--- transcripts end"
} >/dev/ttyS1
sync
poweroff -f
