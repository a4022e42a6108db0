// The lock that keeps instances of the tool apart, against a real file, with
// flock failed on demand the way file systems without lock support fail it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"
#include "tool.h"
#include "zel_types.h"

// The linker routes the tool's flock calls here (--wrap=flock).
extern "C" int __real_flock(int fd, int operation);
namespace
{
int g_flock_errno = 0;  // 0: the real flock
int g_flock_calls = 0;  // the calls that take a lock; unlocks are not counted
// Renamed over the EEPROM's path just before the next flock is taken, as an
// image tool's write replaces the file while the lock is waited for.
std::string g_replace_from;
std::string g_replace_to;
}  // namespace
extern "C" int __wrap_flock(int fd, int operation)
{
   if ((operation & LOCK_UN) == 0)
   {
      ++g_flock_calls;
      if (!g_replace_from.empty())
      {
         (void)std::rename(g_replace_from.c_str(), g_replace_to.c_str());
         g_replace_from.clear();
      }
   }
   if (g_flock_errno != 0)
   {
      errno = g_flock_errno;
      return -1;
   }
   return __real_flock(fd, operation);
}

namespace
{
class InstanceLock : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      dir.write("eeprom.bin", std::string(454U, '\0'));
      g_flock_errno = 0;
      g_flock_calls = 0;
   }
   void TearDown() override
   {
      g_flock_errno = 0;
      g_replace_from.clear();
      m_instance_lock_setup(lock, "", false);  // releases a lock still held
   }

   // Whether another open file description could take the lock now.
   bool others_may_lock(int operation) const
   {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const bool free = __real_flock(fd, operation | LOCK_NB) == 0;
      close(fd);
      return free;
   }

   TempDir dir;
   std::string path = dir.path("eeprom.bin");
   T_InstanceLock lock;
};

TEST_F(InstanceLock, SharedForReadersExclusiveForWriters)
{
   m_instance_lock_setup(lock, path.c_str(), false);
   ASSERT_EQ(m_instance_lock(lock), C_NO_ERR);
   EXPECT_TRUE(others_may_lock(LOCK_SH));
   EXPECT_FALSE(others_may_lock(LOCK_EX));

   m_instance_lock_setup(lock, path.c_str(), true);
   EXPECT_TRUE(others_may_lock(LOCK_SH)) << "a new set-up drops the earlier lock";
   ASSERT_EQ(m_instance_lock(lock), C_NO_ERR);
   EXPECT_FALSE(others_may_lock(LOCK_SH));
   // Held until the end: later list accesses do not lock again.
   EXPECT_EQ(m_instance_lock(lock), C_NO_ERR);
   EXPECT_EQ(g_flock_calls, 2);
}

TEST_F(InstanceLock, FileSystemsWithoutLocksAreUsedWithout)
{
   for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL})
   {
      SCOPED_TRACE(error);
      g_flock_errno = error;
      m_instance_lock_setup(lock, path.c_str(), true);
      EXPECT_EQ(m_instance_lock(lock), C_NO_ERR);
   }
}

// A reader's file that cannot be opened is left to the transfers to report;
// a writer that may not open it for writing stops at once, locking nothing.
TEST_F(InstanceLock, UnopenableFile)
{
   m_instance_lock_setup(lock, dir.path("missing").c_str(), false);
   EXPECT_EQ(m_instance_lock(lock), C_NO_ERR);
   m_instance_lock_setup(lock, dir.path("missing").c_str(), true);
   EXPECT_EQ(m_instance_lock(lock), C_NOACT);
   EXPECT_EQ(g_flock_calls, 0);
}

// The file the path named when the lock was waited for was replaced: the
// lock is taken again on the file the path names now, and that is the
// descriptor the accesses get.
TEST_F(InstanceLock, FollowsAFileRenamedOverThePath)
{
   dir.write("new.bin", std::string(454U, '\x5A'));
   g_replace_from = dir.path("new.bin");
   g_replace_to = path;
   m_instance_lock_setup(lock, path.c_str(), true);
   ASSERT_EQ(m_instance_lock(lock), C_NO_ERR);
   EXPECT_EQ(g_flock_calls, 2) << "locked once more, on the new file";
   EXPECT_FALSE(others_may_lock(LOCK_SH));

   struct stat named = {};
   struct stat held = {};
   ASSERT_EQ(stat(path.c_str(), &named), 0);
   ASSERT_EQ(fstat(m_instance_lock_file(lock, true), &held), 0);
   EXPECT_EQ(held.st_ino, named.st_ino);
}
}  // namespace
