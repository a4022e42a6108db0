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
// a tool that inherited that lock's descriptor goes on without a lock of
// its own and leaves the caller's lock as it is.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"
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

// The gate: byte 0 as an open-file-description lock, which neither flock
// nor the per-chunk closes touch. A writer's descriptor is opened for
// writing, which an exclusive record lock needs.
E_Outcome m_gate(const int osn_File, const short os16_Type, const bool oq_Wait)
{
   struct flock t_Gate = {};
   t_Gate.l_type = os16_Type;
   t_Gate.l_whence = SEEK_SET;
   t_Gate.l_start = 0;
   t_Gate.l_len = 1;
   return m_outcome(fcntl(osn_File, oq_Wait ? F_OFD_SETLKW : F_OFD_SETLK, &t_Gate));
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

// Whether /proc/self/fdinfo/<fd> shows a flock held through that
// descriptor, strong enough for this command: exclusive for a writer, either
// kind for a reader. Lines with "->" are requests still waiting.
bool m_descriptor_holds_flock(const int osn_File)
{
   char acn_Path[40];
   (void)std::snprintf(acn_Path, sizeof(acn_Path), "/proc/self/fdinfo/%d", osn_File);
   const int sn_Info = open(acn_Path, O_RDONLY | O_CLOEXEC);
   if (sn_Info < 0)
   {
      return false;
   }
   char acn_Info[2048];
   const ssize_t sx_Read = read(sn_Info, acn_Info, sizeof(acn_Info) - 1U);
   (void)close(sn_Info);
   acn_Info[(sx_Read > 0) ? sx_Read : 0] = '\0';

   for (const char * pcn_Line = std::strstr(acn_Info, "lock:"); pcn_Line != nullptr;
        pcn_Line = std::strstr(pcn_Line + 1, "lock:"))
   {
      const char * const pcn_End = std::strchr(pcn_Line, '\n');
      const size_t x_Length = (pcn_End != nullptr) ? static_cast<size_t>(pcn_End - pcn_Line) : std::strlen(pcn_Line);
      char acn_Line[160] = {};
      (void)std::memcpy(acn_Line, pcn_Line, (x_Length < sizeof(acn_Line)) ? x_Length : (sizeof(acn_Line) - 1U));
      if ((std::strstr(acn_Line, " FLOCK ") != nullptr) && (std::strstr(acn_Line, "->") == nullptr) &&
          ((std::strstr(acn_Line, " WRITE ") != nullptr) ||
           (!mq_Exclusive && (std::strstr(acn_Line, " READ ") != nullptr))))
      {
         return true;
      }
   }
   return false;
}

// Whether a descriptor this process inherited holds the EEPROM file's flock
// (the caller's own lock). Asked only when the lock is not free.
bool m_caller_holds_lock(const int osn_Own)
{
   struct stat t_Own = {};
   DIR * const pt_Fds = (fstat(osn_Own, &t_Own) == 0) ? opendir("/proc/self/fd") : nullptr;
   if (pt_Fds == nullptr)
   {
      return false;
   }
   bool q_Held = false;
   for (const dirent * pt_Entry = readdir(pt_Fds); (pt_Entry != nullptr) && !q_Held; pt_Entry = readdir(pt_Fds))
   {
      char * pcn_End = nullptr;
      const long s64_File = std::strtol(pt_Entry->d_name, &pcn_End, 10);  // "." and ".." fail here
      struct stat t_Other = {};
      const int sn_File = static_cast<int>(s64_File);
      if ((pcn_End == pt_Entry->d_name) || (*pcn_End != '\0') || (sn_File == osn_Own) ||
          (fstat(sn_File, &t_Other) != 0) || (t_Other.st_dev != t_Own.st_dev) || (t_Other.st_ino != t_Own.st_ino))
      {
         continue;
      }
      q_Held = m_descriptor_holds_flock(sn_File);
   }
   (void)closedir(pt_Fds);
   return q_Held;
}

// Waits, at most mu32_LockWaitSeconds in all, for the gate (unless it is
// held already) and then the flock; the alarm ends a wait. 0 or C_BUSY.
int32_t m_wait_for_lock(const int osn_File, const short os16_GateType, bool oq_GateHeld)
{
   struct sigaction t_Alarm = {};
   struct sigaction t_Previous = {};
   t_Alarm.sa_handler = &m_on_alarm;  // no SA_RESTART: the alarm ends the wait
   (void)sigemptyset(&t_Alarm.sa_mask);
   msn_WaitExpired = 0;
   (void)sigaction(SIGALRM, &t_Alarm, &t_Previous);
   (void)alarm(mu32_LockWaitSeconds);

   E_Outcome e_Outcome = E_Outcome::eGRANTED;
   if (!oq_GateHeld)
   {
      do
      {
         e_Outcome = m_gate(osn_File, os16_GateType, true);
      } while ((e_Outcome == E_Outcome::eINTERRUPTED) && (msn_WaitExpired == 0));
   }
   if (e_Outcome != E_Outcome::eINTERRUPTED)
   {
      do
      {
         e_Outcome = m_flock(osn_File, true);
      } while ((e_Outcome == E_Outcome::eINTERRUPTED) && (msn_WaitExpired == 0));
   }
   (void)alarm(0U);
   (void)sigaction(SIGALRM, &t_Previous, nullptr);
   return (e_Outcome == E_Outcome::eINTERRUPTED) ? C_BUSY : C_NO_ERR;
}

// Takes the lock on the open EEPROM file: 0, or C_BUSY after the wait.
int32_t m_take_lock(const int osn_File)
{
   const short s16_GateType = mq_Exclusive ? F_WRLCK : F_RDLCK;
   // Nobody writing or waiting to write: no wait and no look at the caller.
   const E_Outcome e_Gate = m_gate(osn_File, s16_GateType, false);
   const bool q_GateHeld = e_Gate != E_Outcome::eBLOCKED;
   int32_t s32_Return = C_NO_ERR;
   if (!q_GateHeld || (m_flock(osn_File, false) == E_Outcome::eBLOCKED))
   {
      if (m_caller_holds_lock(osn_File))
      {
         // Covered by the caller's lock; ours would wait for it in vain.
         (void)close(msn_LockFile);
         msn_LockFile = -1;
         return C_NO_ERR;
      }
      s32_Return = m_wait_for_lock(osn_File, s16_GateType, q_GateHeld);
   }
   // A writer keeps readers out with the flock from here on.
   (void)m_gate(osn_File, F_UNLCK, false);
   return s32_Return;
}
}  // namespace

void m_instance_lock_setup(const char * const opcn_EepromPath, const bool oq_Exclusive)
{
   (void)std::strncpy(macn_LockPath, opcn_EepromPath, sizeof(macn_LockPath) - 1U);
   macn_LockPath[sizeof(macn_LockPath) - 1U] = '\0';
   mq_Exclusive = oq_Exclusive;
   mq_Tried = false;
   if (msn_LockFile >= 0)
   {
      (void)close(msn_LockFile);  // a lock of an earlier set-up goes with it
      msn_LockFile = -1;
   }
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
   // Held until the process ends; a file that cannot be opened is left to
   // the transfers to report. A writer that may not open the file for
   // writing still takes the flock, without the gate.
   if (mq_Exclusive)
   {
      msn_LockFile = open(macn_LockPath, O_RDWR | O_CLOEXEC);
   }
   if (msn_LockFile < 0)
   {
      msn_LockFile = open(macn_LockPath, O_RDONLY | O_CLOEXEC);
   }
   if (msn_LockFile >= 0)
   {
      ms32_LockResult = m_take_lock(msn_LockFile);
   }
   return ms32_LockResult;
}
