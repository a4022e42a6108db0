// Serialises instances of the tool on one EEPROM: an advisory lock (flock)
// on the EEPROM file through a descriptor of its own, shared for reading and
// exclusive for writing, taken at the command's first list access and held
// until the process ends. Every chunk of the lists' reads and writes then
// goes through that descriptor (guarded_access), so the lock is on the file
// that is read and written. A write's read-modify-write and both lists of a
// repair are thereby one unit against other instances.
//
// A file renamed over the path while this waited (an image file that the
// image tool replaces whole) is not the one the path names once the lock
// is held: the lock is then taken again on the file the path names now.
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
// The waits try the locks without blocking and sleep briefly between tries,
// measured on the monotonic clock: no alarm, no signal handler and no
// signal mask is needed, so the library can wait in someone else's process
// as the tool waits in its own.
//
// The lock's state (descriptors and what was tried) is a T_InstanceLock
// that every function here is given: the tool's run has one, each library
// handle its own. What is known about the whole process (which descriptors
// the library's handles hold their zel_eep_lock through) is kept here,
// under a mutex of its own that is held only to read or change that list,
// never while waiting.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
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
// How long a command waits for another instance before it gives up, and
// how long it sleeps between tries.
constexpr int64_t ms64_LockWaitNs = 5000000000LL;
constexpr long msn_PollNs = 5000000L;

// The descriptors through which the library's handles hold their own
// exclusive flock (zel_eep_lock) in this process: such a lock is no
// caller's lock for another handle, which waits for it as another process
// would. A handle's flock is taken and noted here in one step under the
// list's mutex, and a look at who holds a flock that blocks is one step
// too, so that a look never finds a handle's flock not yet noted. Only
// calls that never block run under it.
constexpr uint32_t mu32_MaxHeld = 64U;
int masn_Held[mu32_MaxHeld];
uint32_t mu32_HeldCount = 0U;
pthread_mutex_t mt_HeldMutex = PTHREAD_MUTEX_INITIALIZER;

// The registry's mutex for one look or change.
class C_HeldList
{
 public:
   C_HeldList()
   {
      (void)pthread_mutex_lock(&mt_HeldMutex);
   }
   ~C_HeldList()
   {
      (void)pthread_mutex_unlock(&mt_HeldMutex);
   }
   C_HeldList(const C_HeldList &) = delete;
   C_HeldList & operator=(const C_HeldList &) = delete;
};

// Under the list's mutex.
bool m_held_by_a_handle(const int osn_File)
{
   struct stat t_Own = {};
   if (fstat(osn_File, &t_Own) != 0)
   {
      return false;
   }
   for (uint32_t u32_Held = 0U; u32_Held < mu32_HeldCount; ++u32_Held)
   {
      struct stat t_Held = {};
      if ((fstat(masn_Held[u32_Held], &t_Held) == 0) && (t_Held.st_dev == t_Own.st_dev) &&
          (t_Held.st_ino == t_Own.st_ino))
      {
         return true;
      }
   }
   return false;
}

enum class E_Outcome
{
   eGRANTED,
   eBLOCKED,      // held by someone else
   eINTERRUPTED,  // a signal came: try again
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
// open-file-description lock, which neither flock nor the close of another
// descriptor of the file (a written chunk's check) touches; where the
// kernel or the descriptor cannot take it, a flock on a run-time file of
// the EEPROM's. A writer's descriptor is opened for writing, which an
// exclusive record lock needs.

E_Outcome m_run_file_lock(const T_InstanceLock & orc_Owner, T_SideLock & ort_Lock, const short os16_Type)
{
   if ((ort_Lock.sn_RunFile < 0) && (os16_Type == F_UNLCK))
   {
      return E_Outcome::eGRANTED;
   }
   if (ort_Lock.sn_RunFile < 0)
   {
      T_FileKey t_Key = {};
      char acn_Path[gu32_RunFilePathSize];
      if (!m_file_key(orc_Owner.sn_LockFile, t_Key) || !m_run_file_path(t_Key, ort_Lock.pcn_Suffix, acn_Path))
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
   return m_outcome(flock(ort_Lock.sn_RunFile, sn_Operation | LOCK_NB));
}

// One try, never blocking.
E_Outcome m_side_lock(T_InstanceLock & ort_Owner, T_SideLock & ort_Lock, const short os16_Type)
{
   if (!ort_Owner.q_NoRecordLocks)
   {
      struct flock t_Range = {};
      t_Range.l_type = os16_Type;
      t_Range.l_whence = SEEK_SET;
      t_Range.l_start = ort_Lock.x_Byte;
      t_Range.l_len = 1;
      const E_Outcome e_Outcome = m_outcome(fcntl(ort_Owner.sn_LockFile, F_OFD_SETLK, &t_Range));
      if (e_Outcome != E_Outcome::eUNSUPPORTED)
      {
         return e_Outcome;
      }
      ort_Owner.q_NoRecordLocks = true;
   }
   return m_run_file_lock(ort_Owner, ort_Lock, os16_Type);
}

// Notes or forgets a handle's descriptor; under the list's mutex.
void m_note_held(const int osn_File, const bool oq_Held)
{
   uint32_t u32_Held = 0U;
   while ((u32_Held < mu32_HeldCount) && (masn_Held[u32_Held] != osn_File))
   {
      ++u32_Held;
   }
   if (!oq_Held && (u32_Held < mu32_HeldCount))
   {
      masn_Held[u32_Held] = masn_Held[mu32_HeldCount - 1U];
      --mu32_HeldCount;
   }
   else if (oq_Held && (u32_Held == mu32_HeldCount) && (mu32_HeldCount < mu32_MaxHeld))
   {
      masn_Held[mu32_HeldCount] = osn_File;
      ++mu32_HeldCount;
   }
}

// One try at the flock, never blocking; a handle's own lock is noted as it
// is taken.
E_Outcome m_flock(const T_InstanceLock & orc_Lock)
{
   const C_HeldList c_Held;
   const E_Outcome e_Outcome =
      m_outcome(flock(orc_Lock.sn_LockFile, (orc_Lock.q_Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB));
   if ((e_Outcome == E_Outcome::eGRANTED) && orc_Lock.q_HandleLock)
   {
      m_note_held(orc_Lock.sn_LockFile, true);
   }
   return e_Outcome;
}

// Whether the flock that blocks is the caller's: held by this process or
// an ancestor, and not through a handle's own lock.
bool m_callers_flock(const T_InstanceLock & orc_Lock)
{
   const C_HeldList c_Held;
   return !m_held_by_a_handle(orc_Lock.sn_LockFile) &&
          m_inherited_flock_held(orc_Lock.sn_LockFile, orc_Lock.q_Exclusive);
}

bool m_blocked(const E_Outcome oe_Outcome)
{
   return (oe_Outcome == E_Outcome::eBLOCKED) || (oe_Outcome == E_Outcome::eINTERRUPTED);
}

// The one wait of a run: five seconds on the monotonic clock.
class C_Deadline
{
 public:
   C_Deadline()
   {
      (void)clock_gettime(CLOCK_MONOTONIC, &mt_Start);
   }
   bool m_over() const
   {
      struct timespec t_Now = {};
      (void)clock_gettime(CLOCK_MONOTONIC, &t_Now);
      const int64_t s64_Elapsed = ((static_cast<int64_t>(t_Now.tv_sec) - mt_Start.tv_sec) * 1000000000LL) +
                                  (static_cast<int64_t>(t_Now.tv_nsec) - mt_Start.tv_nsec);
      return s64_Elapsed >= ms64_LockWaitNs;
   }
   // False once the wait is over; else sleeps a little first.
   bool m_pause() const
   {
      if (m_over())
      {
         return false;
      }
      const struct timespec t_Poll = {0, msn_PollNs};
      (void)nanosleep(&t_Poll, nullptr);
      return true;
   }

 private:
   struct timespec mt_Start = {};
};

// Waits, at most five seconds in all, for the gate (unless it is
// held already) and then the flock. 0 or C_BUSY.
int32_t m_wait_for_lock(T_InstanceLock & ort_Lock, const short os16_GateType, bool oq_GateHeld)
{
   const C_Deadline c_Deadline;
   do
   {
      // A writer holds the gate from here on while it waits for the flock.
      oq_GateHeld = oq_GateHeld || !m_blocked(m_side_lock(ort_Lock, ort_Lock.t_Gate, os16_GateType));
      if (oq_GateHeld && !m_blocked(m_flock(ort_Lock)))
      {
         return C_NO_ERR;
      }
   } while (c_Deadline.m_pause());
   return C_BUSY;
}

// Under the caller's lock: one call at a time of those the caller runs,
// readers together. 0 or C_BUSY after the wait.
int32_t m_take_turn(T_InstanceLock & ort_Lock, const short os16_Type)
{
   const C_Deadline c_Deadline;
   do
   {
      if (!m_blocked(m_side_lock(ort_Lock, ort_Lock.t_Turn, os16_Type)))
      {
         return C_NO_ERR;
      }
   } while (c_Deadline.m_pause());
   return C_BUSY;
}

// Whether the path still names the open file.
bool m_names_file(const char * const opcn_Path, const int osn_File)
{
   struct stat t_Open = {};
   struct stat t_Named = {};
   return (fstat(osn_File, &t_Open) == 0) && (stat(opcn_Path, &t_Named) == 0) && (t_Open.st_dev == t_Named.st_dev) &&
          (t_Open.st_ino == t_Named.st_ino);
}

// Takes the lock on the open EEPROM file: 0, or C_BUSY after the wait.
int32_t m_take_lock(T_InstanceLock & ort_Lock)
{
   const short s16_Type = ort_Lock.q_Exclusive ? F_WRLCK : F_RDLCK;
   if (ort_Lock.q_CallerLock)
   {
      return m_take_turn(ort_Lock, s16_Type);
   }
   // Nobody writing or waiting to write: no wait and no look at the caller.
   const bool q_GateHeld = m_side_lock(ort_Lock, ort_Lock.t_Gate, s16_Type) != E_Outcome::eBLOCKED;
   int32_t s32_Return = C_NO_ERR;
   if (!q_GateHeld || (m_flock(ort_Lock) == E_Outcome::eBLOCKED))
   {
      if (m_callers_flock(ort_Lock))
      {
         // Covered by the caller's lock; ours would wait for it in vain.
         (void)m_side_lock(ort_Lock, ort_Lock.t_Gate, F_UNLCK);
         return m_take_turn(ort_Lock, s16_Type);
      }
      s32_Return = m_wait_for_lock(ort_Lock, s16_Type, q_GateHeld);
   }
   // A writer keeps readers out with the flock from here on.
   (void)m_side_lock(ort_Lock, ort_Lock.t_Gate, F_UNLCK);
   return s32_Return;
}
// Gives the lock up and closes its descriptors; what was set up stays.
void m_let_go(T_InstanceLock & ort_Lock)
{
   if (ort_Lock.q_HandleLock && (ort_Lock.sn_LockFile >= 0))
   {
      const C_HeldList c_Held;
      m_note_held(ort_Lock.sn_LockFile, false);
   }
   // Given up before the descriptors are closed: a copy a forked child
   // inherited shares the locks and would otherwise keep them.
   if (ort_Lock.sn_LockFile >= 0)
   {
      struct flock t_Whole = {};
      t_Whole.l_type = F_UNLCK;
      t_Whole.l_whence = SEEK_SET;
      (void)fcntl(ort_Lock.sn_LockFile, F_OFD_SETLK, &t_Whole);
   }
   for (int * const psn_File : {&ort_Lock.sn_LockFile, &ort_Lock.t_Gate.sn_RunFile, &ort_Lock.t_Turn.sn_RunFile})
   {
      if (*psn_File >= 0)
      {
         (void)flock(*psn_File, LOCK_UN);
         (void)close(*psn_File);
         *psn_File = -1;
      }
   }
}
}  // namespace

void m_instance_lock_release(T_InstanceLock & ort_Lock)
{
   m_let_go(ort_Lock);
   ort_Lock.q_Tried = false;
   ort_Lock.q_NoRecordLocks = false;
   ort_Lock.s32_Result = C_NO_ERR;
}

void m_instance_lock_setup(T_InstanceLock & ort_Lock, const char * const opcn_EepromPath, const bool oq_Exclusive)
{
   m_instance_lock_release(ort_Lock);
   (void)std::strncpy(ort_Lock.acn_Path, opcn_EepromPath, sizeof(ort_Lock.acn_Path) - 1U);
   ort_Lock.acn_Path[sizeof(ort_Lock.acn_Path) - 1U] = '\0';
   ort_Lock.q_Exclusive = oq_Exclusive;
}

int32_t m_instance_lock(T_InstanceLock & ort_Lock)
{
   T_ZelIvTarget t_Unreported;
   return m_instance_lock(ort_Lock, t_Unreported);
}

int32_t m_instance_lock(T_InstanceLock & ort_Lock, T_ZelIvTarget & ort_Target)
{
   // One wait per run: a repair that found the EEPROM busy for its first
   // list does not wait again for its second.
   if (ort_Lock.q_Tried || (ort_Lock.acn_Path[0] == '\0'))
   {
      return ort_Lock.s32_Result;
   }
   ort_Lock.q_Tried = true;
   if (ort_Lock.q_Covered)
   {
      return ort_Lock.s32_Result;
   }
   // Held until the process ends (or the library's call), through a
   // descriptor that never blocks in its open. A reader's file that cannot
   // be opened is left to the transfers to report. A writer that may not
   // write the file stops here: its write would fail, and a lock on a
   // descriptor it cannot write through would fall back to run-time files
   // it has no need of.
   // A file replaced while this waited is let go for the one the path
   // names now. A path replaced again and again for as long as a wait may
   // last is busy: no lock is kept on a file the path no longer names.
   const C_Deadline c_Deadline;
   for (;;)
   {
      ort_Lock.sn_LockFile = zel_iv_open(ort_Target, ort_Lock.acn_Path, ort_Lock.q_Exclusive);
      if ((ort_Lock.sn_LockFile < 0) && ort_Lock.q_Exclusive)
      {
         ort_Lock.s32_Result = C_NOACT;
         return ort_Lock.s32_Result;
      }
      if (ort_Lock.sn_LockFile < 0)
      {
         return ort_Lock.s32_Result;
      }
      ort_Lock.s32_Result = m_take_lock(ort_Lock);
      if ((ort_Lock.s32_Result != C_NO_ERR) || m_names_file(ort_Lock.acn_Path, ort_Lock.sn_LockFile))
      {
         break;
      }
      m_let_go(ort_Lock);
      if (c_Deadline.m_over())
      {
         ort_Lock.s32_Result = C_BUSY;
         break;
      }
   }
   return ort_Lock.s32_Result;
}

int m_instance_lock_file(const T_InstanceLock & orc_Lock, const bool oq_Write)
{
   // Opened for writing exactly when the lock is exclusive.
   return (oq_Write && !orc_Lock.q_Exclusive) ? -1 : orc_Lock.sn_LockFile;
}
