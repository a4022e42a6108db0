// A lock that another process holds: a child of the test opens the file,
// locks it and keeps it until released. The tools a test runs are not its
// descendants, so none of them takes it for its caller's lock, as they
// would a lock the test process held itself.
#ifndef ZEL_TEST_OTHER_PROCESS_LOCK_H
#define ZEL_TEST_OTHER_PROCESS_LOCK_H

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/types.h>

class OtherProcessLock
{
 public:
   // Opens the path with the flags (O_CLOEXEC added) and applies lock to
   // the descriptor; the lock is held when the constructor returns (a test
   // failure is added when it cannot be taken).
   OtherProcessLock(const std::string & path, int open_flags, const std::function<bool(int)> & lock);
   // A flock (LOCK_SH or LOCK_EX) on the file.
   OtherProcessLock(const std::string & path, int open_flags, int flock_operation);
   ~OtherProcessLock();
   OtherProcessLock(const OtherProcessLock &) = delete;
   OtherProcessLock & operator=(const OtherProcessLock &) = delete;

   // Ends the holder, which releases the lock. Nothing when released.
   void release();
   bool held() const
   {
      return m_pid > 0;
   }

 private:
   pid_t m_pid = -1;
   int m_release = -1;  // closing it tells the holder to end
};

#endif
