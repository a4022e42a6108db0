// The lock that keeps instances of the tool apart, against a real file, with
// flock failed on demand the way file systems without lock support fail it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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
}  // namespace
extern "C" int __wrap_flock(int fd, int operation)
{
   if ((operation & LOCK_UN) == 0)
   {
      ++g_flock_calls;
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
      m_instance_lock_setup("", false);  // releases a lock still held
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
};

TEST_F(InstanceLock, SharedForReadersExclusiveForWriters)
{
   m_instance_lock_setup(path.c_str(), false);
   ASSERT_EQ(m_instance_lock(), C_NO_ERR);
   EXPECT_TRUE(others_may_lock(LOCK_SH));
   EXPECT_FALSE(others_may_lock(LOCK_EX));

   m_instance_lock_setup(path.c_str(), true);
   EXPECT_TRUE(others_may_lock(LOCK_SH)) << "a new set-up drops the earlier lock";
   ASSERT_EQ(m_instance_lock(), C_NO_ERR);
   EXPECT_FALSE(others_may_lock(LOCK_SH));
   // Held until the end: later list accesses do not lock again.
   EXPECT_EQ(m_instance_lock(), C_NO_ERR);
   EXPECT_EQ(g_flock_calls, 2);
}

TEST_F(InstanceLock, FileSystemsWithoutLocksAreUsedWithout)
{
   for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL})
   {
      SCOPED_TRACE(error);
      g_flock_errno = error;
      m_instance_lock_setup(path.c_str(), true);
      EXPECT_EQ(m_instance_lock(), C_NO_ERR);
   }
}

// A reader's file that cannot be opened is left to the transfers to report;
// a writer that may not open it for writing stops at once, locking nothing.
TEST_F(InstanceLock, UnopenableFile)
{
   m_instance_lock_setup(dir.path("missing").c_str(), false);
   EXPECT_EQ(m_instance_lock(), C_NO_ERR);
   m_instance_lock_setup(dir.path("missing").c_str(), true);
   EXPECT_EQ(m_instance_lock(), C_NOACT);
   EXPECT_EQ(g_flock_calls, 0);
}

}  // namespace
