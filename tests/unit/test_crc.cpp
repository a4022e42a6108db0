// CRC-16 of the data lists, against known vectors and the bitwise reference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eeprom_image.h"
#include "zel_crc.h"

namespace
{
// Treats `text` as a NUL-terminated string; `start` seeds the register, which `calc_crc_zel`
// updates in place.
uint16_t crc_of(const char * text, uint16_t start = 0U)
{
   uint16_t crc = start;
   // The call returns 0 on every input these tests give it.
   EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<const uint8_t *>(text), &crc), 0);
   return crc;
}
}  // namespace

TEST(Crc, KnownVectors)
{
   // Single-byte input fills the register without any feedback step: "A" alone gives 0x0041.
   EXPECT_EQ(crc_of("abc"), 0x1EE4U);
   EXPECT_EQ(crc_of("123456789"), 0xBEEFU);
   EXPECT_EQ(crc_of("A"), 0x0041U);
}

namespace
{
uint16_t crc_of_bytes(const std::vector<uint8_t> & data, uint16_t start = 0U)
{
   uint16_t crc = start;
   EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(data.size()), data.data(), &crc), 0);
   return crc;
}

std::vector<uint8_t> bytes_of(const std::string & text)
{
   return std::vector<uint8_t>(text.begin(), text.end());
}

// Test data for the comparisons with the bitwise reference.
std::vector<std::vector<uint8_t>> patterns()
{
   std::vector<std::vector<uint8_t>> result;
   std::vector<uint8_t> counting(256);
   for (size_t i = 0; i < counting.size(); ++i)
   {
      counting[i] = static_cast<uint8_t>(i);
   }
   result.push_back(counting);
   result.push_back(std::vector<uint8_t>(300, 0xFFU));
   result.push_back(std::vector<uint8_t>(91, 0x00U));
   std::vector<uint8_t> noise(517);
   // A fixed-seed linear congruential generator, so the data is the same on each run; each byte
   // takes bits 16..23 of the state.
   uint32_t state = 12345U;
   for (uint8_t & b : noise)
   {
      state = state * 1103515245U + 12345U;
      b = static_cast<uint8_t>(state >> 16U);
   }
   result.push_back(noise);
   result.push_back(bytes_of("Y_RB8"));
   return result;
}
}  // namespace

TEST(Crc, MoreKnownVectors)
{
   struct Case
   {
      const char * name;
      std::vector<uint8_t> data;
      uint16_t expected;
   };
   // The reference appends no zero bytes, so this case writes the two trailing zeros out
   // explicitly.
   std::vector<uint8_t> check_zero = bytes_of("123456789");
   check_zero.push_back(0U);
   check_zero.push_back(0U);
   const Case cases[] = {
      {"two zero bytes", {0x00U, 0x00U}, 0x0000U},
      {"check string and two zero bytes", check_zero, 0x31C3U},
      {"single 0x41", {0x41U}, 0x0041U},
      // Two bytes only shift into the register: no table step has an effect yet.
      {"two bytes", {0x12U, 0x34U}, 0x1234U},
   };
   for (const Case & c : cases)
   {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(crc_of_bytes(c.data), c.expected);
   }
}

TEST(Crc, RegisterCarriesAcrossCalls)
{
   uint16_t crc = 0U;
   // The register left by the first call seeds the second, so "a" then "bc" gives the checksum of
   // "abc".
   EXPECT_EQ(calc_crc_zel(1U, reinterpret_cast<const uint8_t *>("a"), &crc), 0);
   EXPECT_EQ(calc_crc_zel(2U, reinterpret_cast<const uint8_t *>("bc"), &crc), 0);
   EXPECT_EQ(crc, 0x1EE4U);

   // Any split of a message gives the checksum of the whole.
   const std::vector<uint8_t> data = patterns()[3];
   const uint16_t whole = crc_of_bytes(data);
   // Includes the empty first part (0) and the empty second part (data.size()).
   for (const size_t split : {size_t{0}, size_t{1}, size_t{2}, size_t{31}, size_t{32}, data.size() - 1U, data.size()})
   {
      SCOPED_TRACE(split);
      uint16_t part = 0U;
      EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(split), data.data(), &part), 0);
      EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(data.size() - split), data.data() + split, &part), 0);
      EXPECT_EQ(part, whole);
   }
}

TEST(Crc, ZeroLengthLeavesRegisterUnchanged)
{
   const uint8_t data[1] = {0x55U};
   // Includes both all-zero and all-one registers, so no start value is treated specially.
   for (const uint16_t start : {0x0000U, 0x0001U, 0x1EE4U, 0xFFFFU})
   {
      uint16_t crc = start;
      EXPECT_EQ(calc_crc_zel(0U, data, &crc), 0);
      EXPECT_EQ(crc, start);
   }
}

TEST(Crc, TableIsThePolynomialTable)
{
   // Spot checks before the full comparison below.
   EXPECT_EQ(mau16_CRC16[0], 0x0000U);
   EXPECT_EQ(mau16_CRC16[1], 0x1021U);
   EXPECT_EQ(mau16_CRC16[128], 0x9188U);
   // Entry i is i * 2^8 shifted through eight steps: the reference register
   // started at i << 8 with a zero byte shifted in.
   const uint8_t zero[1] = {0U};
   for (uint32_t i = 0U; i < 256U; ++i)
   {
      // Each entry is the bitwise register started at i << 8 after one zero byte.
      EXPECT_EQ(mau16_CRC16[i], reference_crc(zero, 1U, static_cast<uint16_t>(i << 8U))) << "entry " << i;
   }
}

TEST(Crc, AgreesWithBitwiseReference)
{
   for (const std::vector<uint8_t> & data : patterns())
   {
      for (const uint16_t start : {0x0000U, 0xFFFFU, 0x8001U})
      {
         // Every prefix, so that each length and each final byte is exercised.
         for (size_t length = 0; length <= data.size(); ++length)
         {
            uint16_t crc = start;
            EXPECT_EQ(calc_crc_zel(static_cast<uint32_t>(length), data.data(), &crc), 0);
            // ASSERT stops at the first mismatch instead of reporting every later length as well.
            ASSERT_EQ(crc, reference_crc(data.data(), length, start))
               << "length " << length << " of " << data.size() << ", start " << start;
         }
      }
   }
}
