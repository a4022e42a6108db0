/*
 * Forks a child that opens the file, locks it, reports the outcome as one byte on the `ready`
 * pipe, and then blocks on the `ends` pipe until that pipe hits end of file. `release` closes the
 * parent's write end of `ends` and waits for the child. Both pipes are O_CLOEXEC, so no program
 * the test later runs inherits the write end and keeps the holder alive.
 */
#include "other_process_lock.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

OtherProcessLock::OtherProcessLock(const std::string & path, const int open_flags,
                                   const std::function<bool(int)> & lock)
{
   int ready[2] = {-1, -1};
   int ends[2] = {-1, -1};
   if ((pipe2(ready, O_CLOEXEC) != 0) || (pipe2(ends, O_CLOEXEC) != 0))
   {
      ADD_FAILURE() << "pipe: " << path;
      return;
   }
   m_pid = fork();
   // The child closes its copy of the write end, or its read could never see end of file.
   if (m_pid == 0)
   {
      (void)close(ready[0]);
      (void)close(ends[1]);
      const int fd = open(path.c_str(), open_flags | O_CLOEXEC);
      const char held = ((fd >= 0) && lock(fd)) ? '1' : '0';
      (void)write(ready[1], &held, 1U);
      char end = '\0';
      // Returns 0 once the parent's end is closed, or -1 on error; either ends the wait.
      while (read(ends[0], &end, 1U) > 0)
      {
      }
      // `_exit` keeps the child from running the parent's exit handlers.
      _exit(0);
   }
   (void)close(ready[1]);
   (void)close(ends[0]);
   m_release = ends[1];
   char held = '0';
   // The read waits for the child's report. It is skipped when `fork` failed, and then `m_pid` is
   // -1.
   const bool answered = (m_pid > 0) && (read(ready[0], &held, 1U) == 1);
   (void)close(ready[0]);
   if (!answered || (held != '1'))
   {
      ADD_FAILURE() << "another process cannot lock " << path;
      // Leaves `held()` false after a failure.
      release();
   }
}

OtherProcessLock::OtherProcessLock(const std::string & path, const int open_flags, const int flock_operation)
    : OtherProcessLock(path, open_flags, [flock_operation](const int fd) { return flock(fd, flock_operation) == 0; })
{
}

OtherProcessLock::~OtherProcessLock()
{
   release();
}

void OtherProcessLock::release()
{
   if (m_release >= 0)
   {
      (void)close(m_release);
      m_release = -1;
   }
   if (m_pid > 0)
   {
      int status = 0;
      (void)waitpid(m_pid, &status, 0);
   }
   m_pid = -1;
}
