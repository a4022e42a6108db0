// List access as the commands use it. Reads tolerate a SYSTEM list with a bad
// CRC when its content is plausible production data. Writes run inside the
// lock-file handshake: a lock file reading "locked" is lifted with "vmkd"
// before the list write and restored with "lock" after it, even when the
// write failed; "unlocked" is left alone, unless a writer that was killed
// while the protection was lifted left its marker. Every list written is
// read back. Several lists written together share one lift and restore.
// The lock file only switches the write protection; instances of the tool
// are kept apart by the lock on the EEPROM file (instance_lock). Every
// chunk of a read or write goes through one descriptor of the EEPROM file,
// the one the instance lock holds its lock through: a file renamed over
// the path is never read or written in part.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "held_signals.h"
#include "iv_def.h"
#include "iv_target.h"
#include "ivif_eep.h"
#include "protection_marker.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
// One read or write of lists: the target's descriptor is the instance
// lock's, or where that holds none (a reader's lock that could not open
// the file, a call under the caller's lock) one opened for this access and
// closed after it. A writer needs a descriptor open for writing.
class C_Access
{
 public:
   C_Access(T_EepAccess & ort_Access, const bool oq_Write) : mrt_Target(ort_Access.t_Target)
   {
      int sn_File = m_instance_lock_file(ort_Access.t_Lock, oq_Write);
      if (sn_File < 0)
      {
         sn_File = zel_iv_open(mrt_Target, mrt_Target.acn_Path, oq_Write);
         msn_Own = sn_File;
      }
      mrt_Target.sn_File = sn_File;
   }
   ~C_Access()
   {
      mrt_Target.sn_File = -1;
      if (msn_Own >= 0)
      {
         (void)close(msn_Own);
      }
   }
   C_Access(const C_Access &) = delete;
   C_Access & operator=(const C_Access &) = delete;

   // C_NOACT when the file could not be opened (the fault is noted).
   int32_t m_result() const
   {
      return (mrt_Target.sn_File >= 0) ? C_NO_ERR : C_NOACT;
   }

 private:
   T_ZelIvTarget & mrt_Target;
   int msn_Own = -1;
};

enum class E_LockState
{
   eLOCKED,
   eUNLOCKED,
   eINVALID
};

// Opens the lock file without blocking; it must be a regular file (the
// switch's attribute file). -1 after the message, which names the reason,
// otherwise.
int m_open_lock_file(const T_EepAccess & orc_Access, const int osn_Flags)
{
   const int sn_File = zel_iv_above_std(open(orc_Access.acn_LockFile, osn_Flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
   struct stat t_Status = {};
   const char * pcn_Reason = "not a regular file";
   if ((sn_File < 0) || (fstat(sn_File, &t_Status) != 0))
   {
      pcn_Reason = std::strerror(errno);
   }
   else if (S_ISREG(t_Status.st_mode))
   {
      return sn_File;
   }
   if (sn_File >= 0)
   {
      (void)close(sn_File);
   }
   m_tool_message(orc_Access.t_Messages, "error: could not open lock file ", orc_Access.acn_LockFile, ": ", pcn_Reason);
   return -1;
}

// Reads the lock file's word; prints the reason and returns eINVALID when it
// is neither "locked" nor "unlocked".
E_LockState m_read_lock_state(const T_EepAccess & orc_Access)
{
   const int sn_File = m_open_lock_file(orc_Access, O_RDONLY);
   if (sn_File < 0)
   {
      return E_LockState::eINVALID;
   }
   char acn_Word[16] = {};
   ssize_t sx_Read = -1;
   do
   {
      sx_Read = read(sn_File, acn_Word, sizeof(acn_Word) - 1U);
   } while ((sx_Read < 0) && (errno == EINTR));
   (void)close(sn_File);

   const char * const pcn_Word = m_str_trim(acn_Word);
   if (std::strcmp(pcn_Word, "locked") == 0)
   {
      return E_LockState::eLOCKED;
   }
   if (std::strcmp(pcn_Word, "unlocked") == 0)
   {
      return E_LockState::eUNLOCKED;
   }
   m_tool_message(orc_Access.t_Messages, "error: invalid lock file entry");
   return E_LockState::eINVALID;
}

// Writes the lists in order, stopping at the first that fails. With
// oq_Sealed, SYSTEM is written sealed: a SYSTEM list cut anywhere in such a
// write is never taken for production data, by the read's tolerance or by
// the repair.
int32_t m_write_in_order(T_EepAccess & ort_Access, const uint32_t * const opu32_Lists, const uint32_t ou32_Count,
                         const bool oq_Sealed)
{
   int32_t s32_Return = C_NO_ERR;
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      const uint32_t u32_List = opu32_Lists[u32_Item];
      s32_Return = (oq_Sealed && (u32_List == IV_LIST_SYSTEM))
                      ? IVIF_eep_write_list_sealed(ort_Access.t_Driver, ort_Access.t_Ram, u32_List,
                                                   IV_get_cached_entry(u32_List, gu16_SystemSealIndex)->u32_Address,
                                                   gu8_SystemSealOpen)
                      : IVIF_eep_write_list(ort_Access.t_Driver, ort_Access.t_Ram, u32_List);
      if (s32_Return != C_NO_ERR)
      {
         m_failure_note(ort_Access, E_AccessFailure::eFILE, u32_List);
      }
   }
   return s32_Return;
}

// Every signal whose default action ends the process, as far as it can be
// held: all but the ones a fault raises in the process itself, which
// cannot wait. SIGKILL and SIGSTOP cannot be held at all.
void m_fatal_signals(sigset_t & ort_Set)
{
   (void)sigfillset(&ort_Set);
   constexpr int asn_Synchronous[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
   for (const int sn_Signal : asn_Synchronous)
   {
      (void)sigdelset(&ort_Set, sn_Signal);
   }
}

// Lifts the write protection once, writes the lists and restores the
// protection, whatever the list writes gave. Signals that would end the
// process (an inherited alarm, a timer, a closed pipe, a file-size limit,
// a user's signal) are held back meanwhile and take effect after the
// restore, so that the EEPROM is not left writable; a held SIGXFSZ makes
// the write that passes the limit fail with EFBIG instead. SIGKILL and power
// loss cannot be held: the marker covers them. Returns the lift's or the
// list writes' result; orq_NotRestored tells a refused restore.
int32_t m_write_unprotected(T_EepAccess & ort_Access, const uint32_t * const opu32_Lists, const uint32_t ou32_Count,
                            const bool oq_Sealed, bool & orq_NotRestored)
{
   sigset_t t_Held;
   m_fatal_signals(t_Held);
   const C_HeldSignals c_Held(t_Held);

   // No lift without a marker: a writer killed while the protection is
   // lifted must leave one for the next to restore it.
   const bool q_LeftBefore = m_marker_present(ort_Access.acn_LockFile);
   const int sn_Marker = m_marker_set(ort_Access.acn_LockFile);
   if (sn_Marker != 0)
   {
      m_failure_note(ort_Access, E_AccessFailure::eNOT_LIFTED, 0U);
      m_protection_cause(ort_Access, sn_Marker, true);
      return C_CONFIG;
   }
   int32_t s32_Return = m_write_lock_file(ort_Access, "vmkd");
   if (s32_Return != C_NO_ERR)
   {
      // Nothing was lifted: no marker of this writer's stays behind.
      if (!q_LeftBefore)
      {
         m_marker_clear(ort_Access.acn_LockFile);
      }
      m_failure_note(ort_Access, E_AccessFailure::eNOT_LIFTED, 0U);
      m_protection_cause(ort_Access, ort_Access.sn_LockWordErrno, false);
   }
   else
   {
      s32_Return = m_write_in_order(ort_Access, opu32_Lists, ou32_Count, oq_Sealed);
      if (m_write_lock_file(ort_Access, "lock") != C_NO_ERR)
      {
         m_failure_note(ort_Access, E_AccessFailure::eNOT_RESTORED, 0U);
         m_protection_cause(ort_Access, ort_Access.sn_LockWordErrno, false);
         orq_NotRestored = true;
      }
      else
      {
         m_marker_clear(ort_Access.acn_LockFile);
      }
   }
   return s32_Return;
}

// Reads the lists back; a protection that did not lift lets the chip
// acknowledge data it never stores, and only this shows it.
int32_t m_verify(T_EepAccess & ort_Access, const uint32_t * const opu32_Lists, const uint32_t ou32_Count)
{
   int32_t s32_Return = C_NO_ERR;
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      s32_Return = IVIF_eep_verify_list(ort_Access.t_Driver, ort_Access.t_Ram, opu32_Lists[u32_Item]);
      if (s32_Return != C_NO_ERR)
      {
         m_failure_note(ort_Access, (s32_Return == C_RD_WR) ? E_AccessFailure::eDIFFERS : E_AccessFailure::eREAD_BACK,
                        opu32_Lists[u32_Item]);
      }
   }
   return s32_Return;
}

// The guarded write of m_eep_write_list and m_eep_write_lists.
int32_t m_write_guarded(T_EepAccess & ort_Access, const uint32_t * const opu32_Lists, const uint32_t ou32_Count,
                        const bool oq_Sealed)
{
   int32_t s32_Return = m_instance_lock(ort_Access.t_Lock, ort_Access.t_Target);
   if (s32_Return == C_NO_ERR)
   {
      m_failure_clear(ort_Access);
   }
   else if (s32_Return == C_NOACT)
   {
      m_failure_note(ort_Access, E_AccessFailure::eFILE, (ou32_Count > 0U) ? opu32_Lists[0] : 0U);
   }
   for (uint32_t u32_Item = 0U; (u32_Item < ou32_Count) && (s32_Return == C_NO_ERR); ++u32_Item)
   {
      s32_Return = zel_iv_check_size(ort_Access.t_Target, IV_get_list_end(opu32_Lists[u32_Item]));
      if (s32_Return != C_NO_ERR)
      {
         m_failure_note(ort_Access, E_AccessFailure::eFILE, opu32_Lists[u32_Item]);
      }
   }
   if (s32_Return != C_NO_ERR)
   {
      return s32_Return;
   }
   // Nothing to write touches the device only to restore a protection that
   // a killed writer left lifted.
   if ((ou32_Count == 0U) && !m_marker_present(ort_Access.acn_LockFile))
   {
      return C_NO_ERR;
   }
   const E_LockState e_State = m_read_lock_state(ort_Access);
   if (e_State == E_LockState::eINVALID)
   {
      return C_CONFIG;
   }
   // "unlocked" with a marker is a protection a killed writer never
   // restored, not one lifted on purpose.
   const bool q_Protected = (e_State == E_LockState::eLOCKED) || m_marker_present(ort_Access.acn_LockFile);
   bool q_NotRestored = false;
   const C_HeldSignals c_Limit(C_HeldSignals::m_none());
   const C_Access c_Access(ort_Access, true);
   if (c_Access.m_result() != C_NO_ERR)
   {
      m_failure_note(ort_Access, E_AccessFailure::eFILE, (ou32_Count > 0U) ? opu32_Lists[0] : 0U);
      return C_NOACT;
   }
   s32_Return = q_Protected ? m_write_unprotected(ort_Access, opu32_Lists, ou32_Count, oq_Sealed, q_NotRestored)
                            : m_write_in_order(ort_Access, opu32_Lists, ou32_Count, oq_Sealed);
   // Lists written under a protection that was not restored are read back
   // all the same, so that the report can say whether they were stored.
   if (s32_Return == C_NO_ERR)
   {
      s32_Return = m_verify(ort_Access, opu32_Lists, ou32_Count);
   }
   return q_NotRestored ? C_CONFIG : s32_Return;
}
}  // namespace

int32_t m_restore_left_protection(T_EepAccess & ort_Access)
{
   if (!m_marker_present(ort_Access.acn_LockFile))
   {
      return C_NO_ERR;
   }
   // Under the exclusive lock (or a shared one, which no writer holds while
   // it has the protection lifted) the marker is a killed writer's.
   const int32_t s32_Lock = m_instance_lock(ort_Access.t_Lock, ort_Access.t_Target);
   if ((s32_Lock != C_NO_ERR) || !m_marker_present(ort_Access.acn_LockFile))
   {
      return s32_Lock;
   }
   const E_LockState e_State = m_read_lock_state(ort_Access);
   if (e_State == E_LockState::eINVALID)
   {
      return C_CONFIG;
   }
   if (e_State == E_LockState::eUNLOCKED)
   {
      sigset_t t_Held;
      m_fatal_signals(t_Held);
      const C_HeldSignals c_Held(t_Held);
      if (m_write_lock_file(ort_Access, "lock") != C_NO_ERR)
      {
         m_tool_message(ort_Access.t_Messages,
                        "error: the write protection that an interrupted write left lifted could not be restored");
         return C_CONFIG;
      }
      m_tool_message(ort_Access.t_Messages, "write protection restored: an interrupted write had left it lifted");
   }
   m_marker_clear(ort_Access.acn_LockFile);
   return C_NO_ERR;
}

bool m_system_is_plausible(const T_IV_Ram & orc_Ram, const uint8_t ou8_FirstYear, const uint8_t ou8_YearSpan)
{
   // The year byte is compared as a plain number, not as BCD.
   const uint8_t u8_YearOffset = static_cast<uint8_t>(orc_Ram.t_SYSTEM.u8_Year - ou8_FirstYear);
   return (u8_YearOffset <= ou8_YearSpan) && (std::memcmp(orc_Ram.t_SYSTEM.acn_DeviceType, "Y_RB8", 5U) == 0);
}

int32_t m_eep_read_list_exact(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   int32_t s32_Return = m_instance_lock(ort_Access.t_Lock, ort_Access.t_Target);
   if (s32_Return == C_NO_ERR)
   {
      m_failure_clear(ort_Access);
      const C_Access c_Access(ort_Access, false);
      s32_Return = c_Access.m_result();
      if (s32_Return == C_NO_ERR)
      {
         s32_Return = IVIF_eep_read_list(ort_Access.t_Driver, ort_Access.t_Ram, ou32_List);
      }
   }
   if (s32_Return == C_NOACT)
   {
      m_failure_note(ort_Access, E_AccessFailure::eFILE, ou32_List);
   }
   return s32_Return;
}

int32_t m_eep_read_list(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   ort_Access.q_Recovered = false;
   const int32_t s32_Return = m_eep_read_list_exact(ort_Access, ou32_List);
   if ((ou32_List == IV_LIST_SYSTEM) && (s32_Return == C_CHECKSUM) && m_system_is_plausible(ort_Access.t_Ram, 7U, 7U))
   {
      ort_Access.q_Recovered = true;
      return C_NO_ERR;
   }
   return s32_Return;
}

int32_t m_write_lock_file(T_EepAccess & ort_Access, const char * const opcn_Word)
{
   ort_Access.sn_LockWordErrno = 0;
   const int sn_File = m_open_lock_file(ort_Access, O_WRONLY);
   if (sn_File < 0)
   {
      return C_CONFIG;
   }
   // One write of the word at the file's start, no terminator: the switch
   // takes it whole or refuses it.
   const size_t x_Length = std::strlen(opcn_Word);
   ssize_t sx_Written = -1;
   do
   {
      sx_Written = write(sn_File, opcn_Word, x_Length);
   } while ((sx_Written < 0) && (errno == EINTR));
   ort_Access.sn_LockWordErrno = (sx_Written < 0) ? errno : ((sx_Written != static_cast<ssize_t>(x_Length)) ? EIO : 0);
   const bool q_Closed = close(sn_File) == 0;
   if (!q_Closed && (ort_Access.sn_LockWordErrno == 0))
   {
      ort_Access.sn_LockWordErrno = errno;
   }
   if ((sx_Written != static_cast<ssize_t>(x_Length)) || !q_Closed)
   {
      m_tool_message(ort_Access.t_Messages, "could not write to lock file");
      return C_CONFIG;
   }
   return C_NO_ERR;
}

// The tool writes SYSTEM only in the repair, with its content unchanged:
// a seal would turn a repair cut short into a list the next repair can no
// longer take for production data.
int32_t m_eep_write_list(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   return m_write_guarded(ort_Access, &ou32_List, 1U, false);
}

int32_t m_eep_write_lists(T_EepAccess & ort_Access, const uint32_t * const opu32_Lists, const uint32_t ou32_Count)
{
   return m_write_guarded(ort_Access, opu32_Lists, ou32_Count, true);
}
