// Serialises instances of the tool on one EEPROM: an advisory lock (flock)
// on the EEPROM file through a descriptor of its own, shared for reading and
// exclusive for writing, taken at the command's first list access and held
// until the process ends. flock rather than a record lock: a record lock
// would go with the first per-chunk close. A write's read-modify-write and
// both lists of a repair are thereby one unit against other instances.
//
// Writers go first: flock grants a shared lock while a writer waits, so a
// stream of readers could hold a write off for good. Every instance
// therefore passes a gate, a one-byte open-file-description lock on the
// same file (independent of flock): readers pass it shared, a writer holds
// it exclusive while it waits, so readers that come after it wait behind.
//
// A script makes several calls one unit by holding an exclusive flock on
// the EEPROM file itself (flock -x FILE CMD, or exec 9<FILE; flock -x 9):
// a tool that inherited that lock's descriptor leaves the caller's lock as
// it is and takes a turn instead (byte 1 as an open-file-description lock,
// shared for reading, exclusive for writing), so that calls the script
// runs at the same time under its one lock still take turns.
//
// A kernel without open-file-description locks (before 3.15) gets the gate
// and the turn from flocks on files in the run-time directory, named by the
// EEPROM file's device and inode; without that directory it has neither.
//
// The waits never rely on what the tool inherited: the alarm that ends them
// gets its own handler and is unblocked for them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "inherited_lock.h"
#include "iv_target.h"
#include "run_files.h"
#include "zel_types.h"

namespace
{
// How long a command waits for another instance before it gives up.
constexpr unsigned int mu32_LockWaitSeconds = 5U;

char macn_LockPath[gu32_ConfValueSize];
bool mq_Exclusive = false;
bool mq_Tried = false;
int msn_LockFile = -1;
int32_t ms32_LockResult = C_NO_ERR;
volatile sig_atomic_t msn_WaitExpired = 0;

enum class E_Outcome
{
   eGRANTED,
   eBLOCKED,      // held by someone else
   eINTERRUPTED,  // the wait's alarm
   eUNSUPPORTED   // the file system cannot lock: go on without
};

E_Outcome m_outcome(const int osn_Result)
{
   if (osn_Result == 0)
   {
      return E_Outcome::eGRANTED;
   }
   if ((errno == EWOULDBLOCK) || (errno == EAGAIN) || (errno == EACCES))
   {
      return E_Outcome::eBLOCKED;
   }
   return (errno == EINTR) ? E_Outcome::eINTERRUPTED : E_Outcome::eUNSUPPORTED;
}

// The gate and the turn: one byte each of the EEPROM file as an
// open-file-description lock, which neither flock nor the per-chunk closes
// touch; where the kernel or the descriptor cannot take it, a flock on a
// run-time file of the EEPROM's. A writer's descriptor is opened for
// writing, which an exclusive record lock needs.
struct T_SideLock
{
   off_t x_Byte;
   const char * pcn_Suffix;
   int sn_RunFile;  // the run-time file once it is used, else -1
};

T_SideLock mt_Gate = {0, "gate", -1};
T_SideLock mt_Turn = {1, "turn", -1};
bool mq_NoRecordLocks = false;

E_Outcome m_run_file_lock(T_SideLock & ort_Lock, const short os16_Type, const bool oq_Wait)
{
   if ((ort_Lock.sn_RunFile < 0) && (os16_Type == F_UNLCK))
   {
      return E_Outcome::eGRANTED;
   }
   if (ort_Lock.sn_RunFile < 0)
   {
      T_FileKey t_Key = {};
      char acn_Path[gu32_RunFilePathSize];
      if (!m_file_key(msn_LockFile, t_Key) || !m_run_file_path(t_Key, ort_Lock.pcn_Suffix, acn_Path))
      {
         return E_Outcome::eUNSUPPORTED;
      }
      ort_Lock.sn_RunFile = m_run_file_open(acn_Path, O_RDWR | O_CREAT);
      if (ort_Lock.sn_RunFile < 0)
      {
         return E_Outcome::eUNSUPPORTED;
      }
   }
   const int sn_Operation = (os16_Type == F_UNLCK) ? LOCK_UN : ((os16_Type == F_WRLCK) ? LOCK_EX : LOCK_SH);
   return m_outcome(flock(ort_Lock.sn_RunFile, sn_Operation | (oq_Wait ? 0 : LOCK_NB)));
}

E_Outcome m_side_lock(T_SideLock & ort_Lock, const short os16_Type, const bool oq_Wait)
{
   if (!mq_NoRecordLocks)
   {
      struct flock t_Range = {};
      t_Range.l_type = os16_Type;
      t_Range.l_whence = SEEK_SET;
      t_Range.l_start = ort_Lock.x_Byte;
      t_Range.l_len = 1;
      const E_Outcome e_Outcome = m_outcome(fcntl(msn_LockFile, oq_Wait ? F_OFD_SETLKW : F_OFD_SETLK, &t_Range));
      if (e_Outcome != E_Outcome::eUNSUPPORTED)
      {
         return e_Outcome;
      }
      mq_NoRecordLocks = true;
   }
   return m_run_file_lock(ort_Lock, os16_Type, oq_Wait);
}

E_Outcome m_flock(const int osn_File, const bool oq_Wait)
{
   const int sn_Operation = (mq_Exclusive ? LOCK_EX : LOCK_SH) | (oq_Wait ? 0 : LOCK_NB);
   return m_outcome(flock(osn_File, sn_Operation));
}

void m_on_alarm(const int osn_Signal)
{
   (void)osn_Signal;
   msn_WaitExpired = 1;
}

// The one wait of a run: the alarm ends it after mu32_LockWaitSeconds,
// whatever handler or mask the tool inherited for it.
class C_Deadline
{
 public:
   C_Deadline()
   {
      struct sigaction t_Alarm = {};
      t_Alarm.sa_handler = &m_on_alarm;  // no SA_RESTART: the alarm ends the wait
      (void)sigemptyset(&t_Alarm.sa_mask);
      (void)sigaction(SIGALRM, &t_Alarm, &mt_PreviousAction);
      sigset_t t_Alarms;
      (void)sigemptyset(&t_Alarms);
      (void)sigaddset(&t_Alarms, SIGALRM);
      (void)sigprocmask(SIG_UNBLOCK, &t_Alarms, &mt_PreviousMask);
      // An alarm that was pending while blocked has been taken by now.
      msn_WaitExpired = 0;
      (void)alarm(mu32_LockWaitSeconds);
   }
   ~C_Deadline()
   {
      (void)alarm(0U);
      (void)sigprocmask(SIG_SETMASK, &mt_PreviousMask, nullptr);
      (void)sigaction(SIGALRM, &mt_PreviousAction, nullptr);
   }
   C_Deadline(const C_Deadline &) = delete;
   C_Deadline & operator=(const C_Deadline &) = delete;

   // Retries a wait that another signal interrupted.
   template <typename F>
   static E_Outcome m_until_expired(const F & orc_Wait)
   {
      E_Outcome e_Outcome = E_Outcome::eINTERRUPTED;
      do
      {
         e_Outcome = orc_Wait();
      } while ((e_Outcome == E_Outcome::eINTERRUPTED) && (msn_WaitExpired == 0));
      return e_Outcome;
   }

 private:
   struct sigaction mt_PreviousAction = {};
   sigset_t mt_PreviousMask = {};
};

// Waits, at most mu32_LockWaitSeconds in all, for the gate (unless it is
// held already) and then the flock. 0 or C_BUSY.
int32_t m_wait_for_lock(const int osn_File, const short os16_GateType, bool oq_GateHeld)
{
   const C_Deadline c_Deadline;
   E_Outcome e_Outcome = E_Outcome::eGRANTED;
   if (!oq_GateHeld)
   {
      e_Outcome = C_Deadline::m_until_expired([os16_GateType]() { return m_side_lock(mt_Gate, os16_GateType, true); });
   }
   if (e_Outcome != E_Outcome::eINTERRUPTED)
   {
      e_Outcome = C_Deadline::m_until_expired([osn_File]() { return m_flock(osn_File, true); });
   }
   return (e_Outcome == E_Outcome::eINTERRUPTED) ? C_BUSY : C_NO_ERR;
}

// Under the caller's lock: one call at a time of those the caller runs,
// readers together. 0 or C_BUSY after the wait.
int32_t m_take_turn(const short os16_Type)
{
   if (m_side_lock(mt_Turn, os16_Type, false) != E_Outcome::eBLOCKED)
   {
      return C_NO_ERR;
   }
   const C_Deadline c_Deadline;
   const E_Outcome e_Outcome =
      C_Deadline::m_until_expired([os16_Type]() { return m_side_lock(mt_Turn, os16_Type, true); });
   return (e_Outcome == E_Outcome::eINTERRUPTED) ? C_BUSY : C_NO_ERR;
}

// Takes the lock on the open EEPROM file: 0, or C_BUSY after the wait.
int32_t m_take_lock(const int osn_File)
{
   const short s16_Type = mq_Exclusive ? F_WRLCK : F_RDLCK;
   // Nobody writing or waiting to write: no wait and no look at the caller.
   const bool q_GateHeld = m_side_lock(mt_Gate, s16_Type, false) != E_Outcome::eBLOCKED;
   int32_t s32_Return = C_NO_ERR;
   if (!q_GateHeld || (m_flock(osn_File, false) == E_Outcome::eBLOCKED))
   {
      if (m_inherited_flock_held(osn_File, mq_Exclusive))
      {
         // Covered by the caller's lock; ours would wait for it in vain.
         (void)m_side_lock(mt_Gate, F_UNLCK, false);
         return m_take_turn(s16_Type);
      }
      s32_Return = m_wait_for_lock(osn_File, s16_Type, q_GateHeld);
   }
   // A writer keeps readers out with the flock from here on.
   (void)m_side_lock(mt_Gate, F_UNLCK, false);
   return s32_Return;
}
}  // namespace

void m_instance_lock_setup(const char * const opcn_EepromPath, const bool oq_Exclusive)
{
   (void)std::strncpy(macn_LockPath, opcn_EepromPath, sizeof(macn_LockPath) - 1U);
   macn_LockPath[sizeof(macn_LockPath) - 1U] = '\0';
   mq_Exclusive = oq_Exclusive;
   mq_Tried = false;
   // Locks of an earlier set-up go with their descriptors.
   for (int * const psn_File : {&msn_LockFile, &mt_Gate.sn_RunFile, &mt_Turn.sn_RunFile})
   {
      if (*psn_File >= 0)
      {
         (void)close(*psn_File);
         *psn_File = -1;
      }
   }
   mq_NoRecordLocks = false;
   ms32_LockResult = C_NO_ERR;
}

int32_t m_instance_lock()
{
   // One wait per run: a repair that found the EEPROM busy for its first
   // list does not wait again for its second.
   if (mq_Tried || (macn_LockPath[0] == '\0'))
   {
      return ms32_LockResult;
   }
   mq_Tried = true;
   // Held until the process ends, through a descriptor that never blocks
   // in its open. A reader's file that cannot be opened is left to the
   // transfers to report. A writer that may not write the file stops here:
   // its write would fail, and a lock on a descriptor it cannot write
   // through would fall back to run-time files it has no need of.
   msn_LockFile = zel_iv_open(macn_LockPath, mq_Exclusive);
   if ((msn_LockFile < 0) && mq_Exclusive)
   {
      ms32_LockResult = C_NOACT;
      return ms32_LockResult;
   }
   if (msn_LockFile >= 0)
   {
      ms32_LockResult = m_take_lock(msn_LockFile);
   }
   return ms32_LockResult;
}
