// CRC-16 of the EEPROM data lists: polynomial 0x1021 in the augmented table
// form (bytes enter at the low end of the register, no zero bytes appended).
#ifndef ZEL_CRC_H
#define ZEL_CRC_H

#include <array>
#include <cstdint>

// Computed at compile time.
extern const std::array<uint16_t, 256> mau16_CRC16;

// Runs the CRC over the data, carrying the register in and out. Always 0.
int32_t calc_crc_zel(uint32_t ou32_Length, const uint8_t * opu8_Data, uint16_t * opu16_Crc);

#endif
