/*
 * Builds the CRC-16 lookup table for polynomial 0x1021 at compile time, then applies it byte by
 * byte to a register the caller holds, so one checksum can run across several calls.
 */
#include "zel_crc.h"

#include <array>

#include "zel_types.h"

namespace
{
// Entry i is i * 2^8 shifted through eight steps of the polynomial.
constexpr std::array<uint16_t, 256> m_make_table()
{
   std::array<uint16_t, 256> au16_Table{};
   for (uint32_t u32_Index = 0U; u32_Index < 256U; ++u32_Index)
   {
      uint32_t u32_Value = u32_Index << 8U;
      for (uint32_t u32_Bit = 0U; u32_Bit < 8U; ++u32_Bit)
      {
         // Shifts left one bit and folds in 0x1021 when bit 15 was set. The cast below drops the
         // bits above 16. For index 1, 0x0100 shifts seven times to 0x8000, and the eighth step
         // gives 0x11021, which the cast cuts to 0x1021, as asserted.
         u32_Value = ((u32_Value & 0x8000U) != 0U) ? ((u32_Value << 1U) ^ 0x1021U) : (u32_Value << 1U);
      }
      au16_Table[u32_Index] = static_cast<uint16_t>(u32_Value);
   }
   return au16_Table;
}

}  // namespace

constexpr std::array<uint16_t, 256> mau16_CRC16 = m_make_table();
static_assert(mau16_CRC16[1] == 0x1021U, "CRC table entry 1");
static_assert(mau16_CRC16[128] == 0x9188U, "CRC table entry 128");

int32_t calc_crc_zel(const uint32_t ou32_Length, const uint8_t * const opu8_Data, uint16_t * const opu16_Crc)
{
   uint16_t u16_Crc = *opu16_Crc;

   for (uint32_t u32_Byte = 0U; u32_Byte < ou32_Length; ++u32_Byte)
   {
      const uint8_t u8_High = static_cast<uint8_t>(u16_Crc >> 8U);
      u16_Crc =
         static_cast<uint16_t>(static_cast<uint16_t>((u16_Crc << 8U) | opu8_Data[u32_Byte]) ^ mau16_CRC16[u8_High]);
   }
   *opu16_Crc = u16_Crc;
   return C_NO_ERR;
}
