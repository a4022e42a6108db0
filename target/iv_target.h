// Binds the EEPROM interface layer to this controller: the EEPROM is a file
// the kernel exposes, the checksum is the table-driven CRC-16.
#ifndef IV_TARGET_H
#define IV_TARGET_H

#include <cstdint>

// Checks that the EEPROM file exists, remembers its path and registers the
// file callbacks, the CRC routine and the converter of this CPU's byte order.
// 0, or -10 when the file is missing (nothing registered then).
int32_t zel_iv_init(const char * opcn_Path);

// A write must not grow the EEPROM file: -8 when it is a regular file
// shorter than end (a wrong path, not the device), a directory or gone,
// else 0. Devices that report no size are not judged.
int32_t zel_iv_check_size(uint32_t ou32_End);

// Transfer callbacks: one open, seek, transfer and close per chunk. A chunk
// counts only when every byte was moved and, for a write, the file closed
// cleanly; otherwise -8.
int32_t m_eep_drv_read(uint32_t ou32_Address, uint32_t ou32_Length, uint8_t * opu8_Buffer);
int32_t m_eep_drv_write(uint32_t ou32_Address, uint32_t ou32_Length, const uint8_t * opu8_Buffer);
int32_t m_eep_calc_crc(uint32_t ou32_Length, const uint8_t * opu8_Data, uint16_t * opu16_Crc);

#endif
