// Serialises instances of the tool on one EEPROM: an advisory lock (flock)
// on the EEPROM file through a descriptor of its own, shared for reading and
// exclusive for writing, taken at the command's first list access and held
// until the process ends. flock rather than a record lock: a record lock
// would go with the first per-chunk close. A write's read-modify-write and
// both lists of a repair are thereby one unit against other instances.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tool.h"
#include "zel_types.h"

namespace
{
// How long a command waits for another instance before it gives up.
constexpr unsigned int mu32_LockWaitSeconds = 5U;

char macn_LockPath[256];
bool mq_Exclusive = false;
bool mq_Tried = false;
int msn_LockFile = -1;
int32_t ms32_LockResult = C_NO_ERR;
volatile sig_atomic_t msn_WaitExpired = 0;

void m_on_alarm(const int osn_Signal)
{
   (void)osn_Signal;
   msn_WaitExpired = 1;
}

// Blocks in flock until it is granted or the alarm ends the wait: 0, C_BUSY,
// or 0 without a lock when the file system cannot lock.
int32_t m_wait_for_lock(const int osn_File)
{
   struct sigaction t_Alarm = {};
   struct sigaction t_Previous = {};
   t_Alarm.sa_handler = &m_on_alarm;  // no SA_RESTART: the alarm ends flock
   (void)sigemptyset(&t_Alarm.sa_mask);
   msn_WaitExpired = 0;
   (void)sigaction(SIGALRM, &t_Alarm, &t_Previous);
   (void)alarm(mu32_LockWaitSeconds);

   int32_t s32_Return = C_NO_ERR;
   while (flock(osn_File, mq_Exclusive ? LOCK_EX : LOCK_SH) != 0)
   {
      if ((errno == EINTR) && (msn_WaitExpired == 0))
      {
         continue;
      }
      // ENOLCK, EOPNOTSUPP: the file system cannot lock; go on without.
      s32_Return = (errno == EINTR) ? C_BUSY : C_NO_ERR;
      break;
   }
   (void)alarm(0U);
   (void)sigaction(SIGALRM, &t_Previous, nullptr);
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
   // the transfers to report.
   msn_LockFile = open(macn_LockPath, O_RDONLY | O_CLOEXEC);
   if (msn_LockFile >= 0)
   {
      ms32_LockResult = m_wait_for_lock(msn_LockFile);
   }
   return ms32_LockResult;
}
