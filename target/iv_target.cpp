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
// The converter must match the CPU the tool is built for, so that the
// EEPROM content is little-endian on every CPU.
constexpr uint8_t mu8_CpuByteOrder =
   (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
static_assert((std::endian::native == std::endian::big) || (std::endian::native == std::endian::little),
              "mixed-endian CPUs are not supported");

void m_note(T_ZelIvTarget & ort_Target, const E_ZelIvStep oe_Step, const uint32_t ou32_Address,
            const int32_t os32_Reason)
{
   ort_Target.t_Fault = T_ZelIvFault{oe_Step, ou32_Address, os32_Reason};
}

// Never blocks: a FIFO or a device that is not ready at the path fails here
// or in the transfer instead of holding the tool.
int m_open(const char * const opcn_Path, const bool oq_Write)
{
   return zel_iv_above_std(open(opcn_Path, (oq_Write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// Closes a copy of the descriptor: where a device refuses a write only when
// the file is closed, this is where it says so. The descriptor itself stays
// open, and with it the locks on it (flock and open-file-description locks
// are the open file's, not the copy's).
bool m_closes_cleanly(const int osn_File)
{
   const int sn_Copy = fcntl(osn_File, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
   return (sn_Copy >= 0) && (close(sn_Copy) == 0);
}

// One transfer at the address through the access's descriptor; a call a
// signal interrupted before it moved anything is made again.
template <typename Transfer>
int32_t m_chunk(T_ZelIvTarget & ort_Target, const uint32_t ou32_Address, const uint32_t ou32_Length,
                const bool oq_Write, const Transfer & orc_Transfer)
{
   const E_ZelIvStep e_Step = oq_Write ? E_ZelIvStep::eWRITE : E_ZelIvStep::eREAD;
   ssize_t sx_Moved = -1;
   errno = EBADF;
   if (ort_Target.sn_File >= 0)
   {
      do
      {
         sx_Moved = orc_Transfer(ort_Target.sn_File, static_cast<off_t>(ou32_Address));
      } while ((sx_Moved < 0) && (errno == EINTR));
   }
   if (sx_Moved != static_cast<ssize_t>(ou32_Length))
   {
      m_note(ort_Target, e_Step, ou32_Address, (sx_Moved < 0) ? errno : ZEL_IV_SHORT);
      return C_NOACT;
   }
   if (oq_Write && !m_closes_cleanly(ort_Target.sn_File))
   {
      m_note(ort_Target, e_Step, ou32_Address, errno);
      return C_NOACT;
   }
   return C_NO_ERR;
}
}  // namespace

int32_t zel_iv_check(T_ZelIvTarget & ort_Target, const char * const opcn_Path)
{
   const int sn_File = m_open(opcn_Path, false);
   if (sn_File < 0)
   {
      m_note(ort_Target, E_ZelIvStep::eOPEN_READ, 0U, errno);
      return C_CONFIG;
   }
   struct stat t_Status = {};
   const bool q_Kind = (fstat(sn_File, &t_Status) == 0) && (S_ISREG(t_Status.st_mode) || S_ISCHR(t_Status.st_mode));
   (void)close(sn_File);
   if (!q_Kind)
   {
      m_note(ort_Target, E_ZelIvStep::eOPEN_READ, 0U, ZEL_IV_WRONG_KIND);
      return C_CONFIG;
   }
   return C_NO_ERR;
}

int32_t zel_iv_init(T_ZelIvTarget & ort_Target, T_IVIF_EepDriver & ort_Driver, const char * const opcn_Path)
{
   if (zel_iv_check(ort_Target, opcn_Path) != C_NO_ERR)
   {
      return C_CONFIG;
   }
   (void)std::strncpy(ort_Target.acn_Path, opcn_Path, sizeof(ort_Target.acn_Path) - 1U);
   ort_Target.acn_Path[sizeof(ort_Target.acn_Path) - 1U] = '\0';
   if (IVIF_eep_drv_init(ort_Driver, &m_eep_drv_read, &m_eep_drv_write, &m_eep_calc_crc, &ort_Target,
                         mu8_CpuByteOrder) != C_NO_ERR)
   {
      return C_CONFIG;
   }
   return C_NO_ERR;
}

int32_t zel_iv_check_size(T_ZelIvTarget & ort_Target, const uint32_t ou32_End)
{
   struct stat t_Status;

   if (stat(ort_Target.acn_Path, &t_Status) != 0)
   {
      m_note(ort_Target, E_ZelIvStep::eOPEN_WRITE, 0U, errno);
      return C_NOACT;
   }
   if (S_ISDIR(t_Status.st_mode) || (S_ISREG(t_Status.st_mode) && (t_Status.st_size < static_cast<off_t>(ou32_End))))
   {
      m_note(ort_Target, E_ZelIvStep::eWRITE, static_cast<uint32_t>(S_ISREG(t_Status.st_mode) ? t_Status.st_size : 0),
             ZEL_IV_SHORT);
      return C_NOACT;
   }
   return C_NO_ERR;
}

int zel_iv_open(T_ZelIvTarget & ort_Target, const char * const opcn_Path, const bool oq_Write)
{
   const int sn_File = m_open(opcn_Path, oq_Write);
   if (sn_File < 0)
   {
      m_note(ort_Target, oq_Write ? E_ZelIvStep::eOPEN_WRITE : E_ZelIvStep::eOPEN_READ, 0U, errno);
   }
   return sn_File;
}

// Reads need read access only: a read-only EEPROM (mode 0444, a read-only
// mount, a user who may only read it) gives every read. pread and pwrite:
// the device sees one transfer of exactly the chunk's bytes at its address.
int32_t m_eep_drv_read(void * const opv_Context, const uint32_t ou32_Address, const uint32_t ou32_Length,
                       uint8_t * const opu8_Buffer)
{
   return m_chunk(*static_cast<T_ZelIvTarget *>(opv_Context), ou32_Address, ou32_Length, false,
                  [ou32_Length, opu8_Buffer](const int osn_File, const off_t ox_At)
                  { return pread(osn_File, opu8_Buffer, ou32_Length, ox_At); });
}

int32_t m_eep_drv_write(void * const opv_Context, const uint32_t ou32_Address, const uint32_t ou32_Length,
                        const uint8_t * const opu8_Buffer)
{
   return m_chunk(*static_cast<T_ZelIvTarget *>(opv_Context), ou32_Address, ou32_Length, true,
                  [ou32_Length, opu8_Buffer](const int osn_File, const off_t ox_At)
                  { return pwrite(osn_File, opu8_Buffer, ou32_Length, ox_At); });
}

int32_t m_eep_calc_crc(const uint32_t ou32_Length, const uint8_t * const opu8_Data, uint16_t * const opu16_Crc)
{
   return calc_crc_zel(ou32_Length, opu8_Data, opu16_Crc);
}

void zel_iv_clear_fault(T_ZelIvTarget & ort_Target)
{
   ort_Target.t_Fault = T_ZelIvFault{E_ZelIvStep::eNONE, 0U, 0};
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
