#include "iv_target.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "ivif_eep_drv.h"
#include "zel_crc.h"
#include "zel_types.h"

namespace
{
char macn_EEPathFile[256];

// The converter must match the CPU the tool is built for, so that the
// EEPROM content is little-endian on every CPU.
constexpr uint8_t mu8_CpuByteOrder =
   (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
static_assert((std::endian::native == std::endian::big) || (std::endian::native == std::endian::little),
              "mixed-endian CPUs are not supported");

// Opens the EEPROM file for one chunk ("r+": never truncates) at the address.
// Unbuffered, so that the device sees one seek and one transfer of exactly
// the chunk's bytes: a buffered stream would read from the start of the
// block up to the address and then a whole block more, over the EEPROM's bus,
// for every chunk.
std::FILE * m_open_at(const uint32_t ou32_Address)
{
   std::FILE * const pt_File = std::fopen(macn_EEPathFile, "r+");
   if ((pt_File != nullptr) && ((std::setvbuf(pt_File, nullptr, _IONBF, 0U) != 0) ||
                                (std::fseek(pt_File, static_cast<long>(ou32_Address), SEEK_SET) != 0)))
   {
      (void)std::fclose(pt_File);
      return nullptr;
   }
   return pt_File;
}
}  // namespace

int32_t zel_iv_init(const char * const opcn_Path)
{
   struct stat t_Status;

   if (stat(opcn_Path, &t_Status) != 0)
   {
      return C_CONFIG;
   }
   (void)std::strncpy(macn_EEPathFile, opcn_Path, sizeof(macn_EEPathFile) - 1U);
   macn_EEPathFile[sizeof(macn_EEPathFile) - 1U] = '\0';
   if (IVIF_eep_drv_init(&m_eep_drv_read, &m_eep_drv_write, &m_eep_calc_crc, mu8_CpuByteOrder) != C_NO_ERR)
   {
      return C_CONFIG;
   }
   return C_NO_ERR;
}

int32_t zel_iv_check_size(const uint32_t ou32_End)
{
   struct stat t_Status;

   if (stat(macn_EEPathFile, &t_Status) != 0)
   {
      return C_NOACT;
   }
   if (S_ISDIR(t_Status.st_mode) || (S_ISREG(t_Status.st_mode) && (t_Status.st_size < static_cast<off_t>(ou32_End))))
   {
      return C_NOACT;
   }
   return C_NO_ERR;
}

int32_t m_eep_drv_read(const uint32_t ou32_Address, const uint32_t ou32_Length, uint8_t * const opu8_Buffer)
{
   std::FILE * const pt_File = m_open_at(ou32_Address);
   if (pt_File == nullptr)
   {
      return C_NOACT;
   }
   // A short read would hand stale RAM bytes to the caller as EEPROM content.
   const bool q_Complete = std::fread(opu8_Buffer, 1U, ou32_Length, pt_File) == ou32_Length;
   (void)std::fclose(pt_File);
   return q_Complete ? C_NO_ERR : C_NOACT;
}

int32_t m_eep_drv_write(const uint32_t ou32_Address, const uint32_t ou32_Length, const uint8_t * const opu8_Buffer)
{
   std::FILE * const pt_File = m_open_at(ou32_Address);
   if (pt_File == nullptr)
   {
      return C_NOACT;
   }
   // A refused write (write protection, full device) shows in the count or
   // at close.
   const bool q_Accepted = std::fwrite(opu8_Buffer, 1U, ou32_Length, pt_File) == ou32_Length;
   const bool q_Closed = std::fclose(pt_File) == 0;
   return (q_Accepted && q_Closed) ? C_NO_ERR : C_NOACT;
}

int32_t m_eep_calc_crc(const uint32_t ou32_Length, const uint8_t * const opu8_Data, uint16_t * const opu16_Crc)
{
   return calc_crc_zel(ou32_Length, opu8_Data, opu16_Crc);
}
