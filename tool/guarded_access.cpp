// List access as the commands use it. Reads tolerate a SYSTEM list with a bad
// CRC when its content is plausible production data. Writes run inside the
// lock-file handshake: a lock file reading "locked" is lifted with "vmkd"
// before the list write and restored with "lock" after it, even when the
// write failed; "unlocked" is left alone, unless a writer that was killed
// while the protection was lifted left its marker. Every list written is
// read back. Several lists written together share one lift and restore.
// The lock file only switches the write protection; instances of the tool
// are kept apart by the lock on the EEPROM file (instance_lock).
#include <csignal>
#include <cstdio>
#include <cstring>

#include "iv_def.h"
#include "iv_target.h"
#include "ivif_eep.h"
#include "protection_marker.h"
#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

char macn_LockFileName[gu32_ConfValueSize];
uint8_t mu8_EEDataRecovered = 0U;

namespace
{
enum class E_LockState
{
   eLOCKED,
   eUNLOCKED,
   eINVALID
};

// Reads the lock file's word; prints the reason and returns eINVALID when it
// is neither "locked" nor "unlocked".
E_LockState m_read_lock_state()
{
   std::FILE * const pt_File = std::fopen(macn_LockFileName, "r");
   if (pt_File == nullptr)
   {
      std::printf("error: could not open lock file %s\n", macn_LockFileName);
      return E_LockState::eINVALID;
   }
   char acn_Word[16] = {};
   (void)std::fread(acn_Word, 1U, sizeof(acn_Word) - 1U, pt_File);
   (void)std::fclose(pt_File);

   const char * const pcn_Word = m_str_trim(acn_Word);
   if (std::strcmp(pcn_Word, "locked") == 0)
   {
      return E_LockState::eLOCKED;
   }
   if (std::strcmp(pcn_Word, "unlocked") == 0)
   {
      return E_LockState::eUNLOCKED;
   }
   std::printf("error: invalid lock file entry\n");
   return E_LockState::eINVALID;
}

// Writes the lists in order, stopping at the first that fails. With
// oq_Sealed, SYSTEM is written sealed: a SYSTEM list cut anywhere in such a
// write is never taken for production data, by the read's tolerance or by
// the repair.
int32_t m_write_in_order(const uint32_t * const opu32_Lists, const uint32_t ou32_Count, const bool oq_Sealed)
{
   int32_t s32_Return = C_NO_ERR;
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      const uint32_t u32_List = opu32_Lists[u32_Item];
      s32_Return =
         (oq_Sealed && (u32_List == IV_LIST_SYSTEM))
            ? IVIF_eep_write_list_sealed(u32_List, IV_get_cached_entry(u32_List, gu16_SystemSealIndex)->u32_Address,
                                         gu8_SystemSealOpen)
            : IVIF_eep_write_list(u32_List);
   }
   return s32_Return;
}

// Lifts the write protection once, writes the lists and restores the
// protection, whatever the list writes gave. Signals that end the process
// are held back meanwhile and take effect after the restore, so that the
// EEPROM is not left writable; SIGKILL and power loss cannot be held.
int32_t m_write_unprotected(const uint32_t * const opu32_Lists, const uint32_t ou32_Count, const bool oq_Sealed)
{
   sigset_t t_Held;
   sigset_t t_Previous;
   (void)sigemptyset(&t_Held);
   constexpr int asn_Held[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
   for (const int sn_Signal : asn_Held)
   {
      (void)sigaddset(&t_Held, sn_Signal);
   }
   (void)sigprocmask(SIG_BLOCK, &t_Held, &t_Previous);

   m_marker_set(macn_LockFileName);
   int32_t s32_Return = m_write_lock_file("vmkd");
   if (s32_Return == C_NO_ERR)
   {
      s32_Return = m_write_in_order(opu32_Lists, ou32_Count, oq_Sealed);
      if (m_write_lock_file("lock") != C_NO_ERR)
      {
         s32_Return = C_CONFIG;
      }
      else
      {
         m_marker_clear(macn_LockFileName);
      }
   }
   (void)sigprocmask(SIG_SETMASK, &t_Previous, nullptr);
   return s32_Return;
}

// The guarded write of m_eep_write_list and m_eep_write_lists.
int32_t m_write_guarded(const uint32_t * const opu32_Lists, const uint32_t ou32_Count, const bool oq_Sealed)
{
   int32_t s32_Return = m_instance_lock();
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      s32_Return = zel_iv_check_size(IV_get_list_end(opu32_Lists[u32_Item]));
   }
   if (s32_Return != C_NO_ERR)
   {
      return s32_Return;
   }
   // Nothing to write touches the device only to restore a protection that
   // a killed writer left lifted.
   if ((ou32_Count == 0U) && !m_marker_present(macn_LockFileName))
   {
      return C_NO_ERR;
   }
   const E_LockState e_State = m_read_lock_state();
   if (e_State == E_LockState::eINVALID)
   {
      return C_CONFIG;
   }
   // "unlocked" with a marker is a protection a killed writer never
   // restored, not one lifted on purpose.
   const bool q_Protected = (e_State == E_LockState::eLOCKED) || m_marker_present(macn_LockFileName);
   s32_Return = q_Protected ? m_write_unprotected(opu32_Lists, ou32_Count, oq_Sealed)
                            : m_write_in_order(opu32_Lists, ou32_Count, oq_Sealed);
   // A protection that did not lift lets the chip acknowledge data it never
   // stores; only reading the lists back shows it.
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      s32_Return = IVIF_eep_verify_list(opu32_Lists[u32_Item]);
   }
   return s32_Return;
}
}  // namespace

bool m_system_is_plausible(const uint8_t ou8_FirstYear, const uint8_t ou8_YearSpan)
{
   // The year byte is compared as a plain number, not as BCD.
   const uint8_t u8_YearOffset = static_cast<uint8_t>(gt_IV_SYSTEM.u8_Year - ou8_FirstYear);
   return (u8_YearOffset <= ou8_YearSpan) && (std::memcmp(gt_IV_SYSTEM.acn_DeviceType, "Y_RB8", 5U) == 0);
}

int32_t m_eep_read_list_exact(const uint32_t ou32_List)
{
   const int32_t s32_Return = m_instance_lock();
   return (s32_Return != C_NO_ERR) ? s32_Return : IVIF_eep_read_list(ou32_List);
}

int32_t m_eep_read_list(const uint32_t ou32_List)
{
   mu8_EEDataRecovered = 0U;
   const int32_t s32_Return = m_eep_read_list_exact(ou32_List);
   if ((ou32_List == IV_LIST_SYSTEM) && (s32_Return == C_CHECKSUM) && m_system_is_plausible(7U, 7U))
   {
      mu8_EEDataRecovered = 1U;
      return C_NO_ERR;
   }
   return s32_Return;
}

int32_t m_write_lock_file(const char * const opcn_Word)
{
   std::FILE * const pt_File = std::fopen(macn_LockFileName, "r+");
   if (pt_File == nullptr)
   {
      std::printf("error: could not open lock file %s\n", macn_LockFileName);
      return C_CONFIG;
   }
   // The word reaches the device only when the stream is flushed, so a
   // refused word shows at close.
   const size_t x_Length = std::strlen(opcn_Word);
   const bool q_Accepted = std::fwrite(opcn_Word, 1U, x_Length, pt_File) == x_Length;
   const bool q_Closed = std::fclose(pt_File) == 0;
   if (!q_Accepted || !q_Closed)
   {
      std::printf("could not write to lock file\n");
      return C_CONFIG;
   }
   return C_NO_ERR;
}

// The tool writes SYSTEM only in the repair, with its content unchanged:
// a seal would turn a repair cut short into a list the next repair can no
// longer take for production data.
int32_t m_eep_write_list(const uint32_t ou32_List)
{
   return m_write_guarded(&ou32_List, 1U, false);
}

int32_t m_eep_write_lists(const uint32_t * const opu32_Lists, const uint32_t ou32_Count)
{
   return m_write_guarded(opu32_Lists, ou32_Count, true);
}
