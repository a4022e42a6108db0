#include "iv_target.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ivif_eep_drv.h"
#include "zel_crc.h"
#include "zel_types.h"

namespace
{
char macn_EEPathFile[256];
T_ZelIvFault mt_Fault = {E_ZelIvStep::eNONE, 0U, 0};

// The converter must match the CPU the tool is built for, so that the
// EEPROM content is little-endian on every CPU.
constexpr uint8_t mu8_CpuByteOrder =
   (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
static_assert((std::endian::native == std::endian::big) || (std::endian::native == std::endian::little),
              "mixed-endian CPUs are not supported");

void m_note(const E_ZelIvStep oe_Step, const uint32_t ou32_Address, const int32_t os32_Reason)
{
   mt_Fault = T_ZelIvFault{oe_Step, ou32_Address, os32_Reason};
}

// Never blocks: a FIFO or a device that is not ready at the path fails here
// or in the transfer instead of holding the tool.
int m_open(const char * const opcn_Path, const bool oq_Write)
{
   return zel_iv_above_std(open(opcn_Path, (oq_Write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// One transfer at the address; a call a signal interrupted before it moved
// anything is made again.
template <typename Transfer>
int32_t m_chunk(const uint32_t ou32_Address, const uint32_t ou32_Length, const bool oq_Write,
                const Transfer & orc_Transfer)
{
   const int sn_File = m_open(macn_EEPathFile, oq_Write);
   if (sn_File < 0)
   {
      m_note(oq_Write ? E_ZelIvStep::eOPEN_WRITE : E_ZelIvStep::eOPEN_READ, ou32_Address, errno);
      return C_NOACT;
   }
   ssize_t sx_Moved = -1;
   do
   {
      sx_Moved = orc_Transfer(sn_File, static_cast<off_t>(ou32_Address));
   } while ((sx_Moved < 0) && (errno == EINTR));
   const int32_t s32_Reason = (sx_Moved < 0) ? errno : ZEL_IV_SHORT;
   // A refused write may show only at close.
   const bool q_Closed = close(sn_File) == 0;
   const int32_t s32_CloseReason = errno;
   const E_ZelIvStep e_Step = oq_Write ? E_ZelIvStep::eWRITE : E_ZelIvStep::eREAD;
   if (sx_Moved != static_cast<ssize_t>(ou32_Length))
   {
      m_note(e_Step, ou32_Address, s32_Reason);
      return C_NOACT;
   }
   if (oq_Write && !q_Closed)
   {
      m_note(e_Step, ou32_Address, s32_CloseReason);
      return C_NOACT;
   }
   return C_NO_ERR;
}
}  // namespace

int32_t zel_iv_check(const char * const opcn_Path)
{
   const int sn_File = m_open(opcn_Path, false);
   if (sn_File < 0)
   {
      m_note(E_ZelIvStep::eOPEN_READ, 0U, errno);
      return C_CONFIG;
   }
   struct stat t_Status = {};
   const bool q_Kind = (fstat(sn_File, &t_Status) == 0) && (S_ISREG(t_Status.st_mode) || S_ISCHR(t_Status.st_mode));
   (void)close(sn_File);
   if (!q_Kind)
   {
      m_note(E_ZelIvStep::eOPEN_READ, 0U, ZEL_IV_WRONG_KIND);
      return C_CONFIG;
   }
   return C_NO_ERR;
}

int32_t zel_iv_init(const char * const opcn_Path)
{
   if (zel_iv_check(opcn_Path) != C_NO_ERR)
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

const char * zel_iv_path()
{
   return macn_EEPathFile;
}

int32_t zel_iv_check_size(const uint32_t ou32_End)
{
   struct stat t_Status;

   if (stat(macn_EEPathFile, &t_Status) != 0)
   {
      m_note(E_ZelIvStep::eOPEN_WRITE, 0U, errno);
      return C_NOACT;
   }
   if (S_ISDIR(t_Status.st_mode) || (S_ISREG(t_Status.st_mode) && (t_Status.st_size < static_cast<off_t>(ou32_End))))
   {
      m_note(E_ZelIvStep::eWRITE, static_cast<uint32_t>(S_ISREG(t_Status.st_mode) ? t_Status.st_size : 0),
             ZEL_IV_SHORT);
      return C_NOACT;
   }
   return C_NO_ERR;
}

int zel_iv_open(const char * const opcn_Path, const bool oq_Write)
{
   const int sn_File = m_open(opcn_Path, oq_Write);
   if (sn_File < 0)
   {
      m_note(oq_Write ? E_ZelIvStep::eOPEN_WRITE : E_ZelIvStep::eOPEN_READ, 0U, errno);
   }
   return sn_File;
}

// Reads need read access only: a read-only EEPROM (mode 0444, a read-only
// mount, a user who may only read it) gives every read. pread and pwrite:
// the device sees one transfer of exactly the chunk's bytes at its address.
int32_t m_eep_drv_read(const uint32_t ou32_Address, const uint32_t ou32_Length, uint8_t * const opu8_Buffer)
{
   return m_chunk(ou32_Address, ou32_Length, false,
                  [ou32_Length, opu8_Buffer](const int osn_File, const off_t ox_At)
                  { return pread(osn_File, opu8_Buffer, ou32_Length, ox_At); });
}

int32_t m_eep_drv_write(const uint32_t ou32_Address, const uint32_t ou32_Length, const uint8_t * const opu8_Buffer)
{
   return m_chunk(ou32_Address, ou32_Length, true,
                  [ou32_Length, opu8_Buffer](const int osn_File, const off_t ox_At)
                  { return pwrite(osn_File, opu8_Buffer, ou32_Length, ox_At); });
}

int32_t m_eep_calc_crc(const uint32_t ou32_Length, const uint8_t * const opu8_Data, uint16_t * const opu16_Crc)
{
   return calc_crc_zel(ou32_Length, opu8_Data, opu16_Crc);
}

T_ZelIvFault zel_iv_last_fault()
{
   return mt_Fault;
}

void zel_iv_clear_fault()
{
   mt_Fault = T_ZelIvFault{E_ZelIvStep::eNONE, 0U, 0};
}

const char * zel_iv_reason_text(const int32_t os32_Reason)
{
   if (os32_Reason == ZEL_IV_SHORT)
   {
      return "the file ends there";
   }
   if (os32_Reason == ZEL_IV_WRONG_KIND)
   {
      return "neither a regular file nor a character device";
   }
   return std::strerror(static_cast<int>(os32_Reason));
}

int zel_iv_above_std(const int osn_File)
{
   if ((osn_File < 0) || (osn_File > STDERR_FILENO))
   {
      return osn_File;
   }
   const int sn_Moved = fcntl(osn_File, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
   const int sn_Errno = errno;
   (void)close(osn_File);
   errno = sn_Errno;
   return sn_Moved;
}
