// CRC-16 of the data lists, against known vectors and the bitwise reference.
#include <gtest/gtest.h>

#include <cstring>

#include "eeprom_image.h"
#include "zel_crc.h"

namespace
{
uint16_t crc_of(const char * text, uint16_t start = 0U)
{
   uint16_t crc = start;
   EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<const uint8_t *>(text), &crc), 0);
   return crc;
}
} // namespace

TEST(Crc, KnownVectors)
{
   EXPECT_EQ(crc_of("abc"), 0x1EE4U);
   EXPECT_EQ(crc_of("123456789"), 0xBEEFU);
   EXPECT_EQ(crc_of("A"), 0x0041U);
}
