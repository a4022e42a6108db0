# Sourced by scripts: builds an EEPROM image with plausible production data
# and valid list checksums, as a freshly produced controller holds it.
# write_sim_eeprom FILE

sim_img=()

sim_put() {  # ADDRESS BYTE...
  local addr=$1; shift
  local b
  for b in "$@"; do sim_img[addr]=$((b)); addr=$((addr + 1)); done
}

sim_put_text() {  # ADDRESS TEXT (no terminator)
  local addr=$1 text=$2 i
  for ((i = 0; i < ${#text}; i++)); do
    sim_img[addr + i]=$(printf '%d' "'${text:i:1}")
  done
}

sim_put_le16() {  # ADDRESS VALUE
  sim_put "$1" $(($2 & 0xFF)) $((($2 >> 8) & 0xFF))
}

# CRC-16 over a list's data bytes (polynomial 0x1021, register 0, bytes enter
# at the low end, no zero bytes appended), stored little-endian in front.
sim_seal() {  # CRC_ADDRESS END_ADDRESS
  local crc=0 addr b bit top
  for ((addr = $1 + 2; addr < $2; addr++)); do
    b=${sim_img[addr]}
    for ((bit = 7; bit >= 0; bit--)); do
      top=$((crc & 0x8000))
      crc=$((((crc << 1) | ((b >> bit) & 1)) & 0xFFFF))
      ((top)) && crc=$((crc ^ 0x1021))
    done
  done
  sim_put_le16 "$1" "$crc"
}

write_sim_eeprom() {
  local i
  sim_img=()
  for ((i = 0; i < 512; i++)); do sim_img[i]=0; done
  # TABLE_IDENT: data version 1.02r0, project checksum, 41 descriptors.
  sim_put_le16 54 0x1020; sim_put_le16 56 0x732B; sim_put_le16 58 41
  # SYSTEM: produced 2012, order 345678, serial 9012, article 1234567.
  sim_put 62 0x12 0x34 0x56 0x78 0x90 0x12
  sim_put 68 0x87 0xD6 0x12 0x00
  sim_put_text 72 "Y_RB8"
  sim_put 88 0x05 0x11 0x12 0x07 0x11 0x12
  sim_put_le16 94 1; sim_put_le16 96 3
  sim_put_text 98 "ZEL01"; sim_put_text 103 "V2.3"; sim_put_text 119 "IS000042"
  # UpdateStatus: last update via dataflash, two images flashed.
  sim_put 322 2 2; sim_put_le16 324 100
  sim_put_text 326 "kernel"; sim_put_le16 342 100
  sim_put_text 344 "rootfs"; sim_put_le16 360 101
  # ECU update: status 0x0102, counter 3.
  sim_put_le16 450 0x0102; sim_put_le16 452 3
  sim_seal 52 60; sim_seal 60 220; sim_seal 224 227; sim_seal 256 259
  sim_seal 288 291; sim_seal 320 416; sim_seal 448 454
  local bytes=""
  for ((i = 0; i < 512; i++)); do bytes+=$(printf '\\x%02x' "${sim_img[i]}"); done
  printf "$bytes" >"$1"
}
