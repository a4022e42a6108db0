// The lifted-protection marker in the run-time directory ("run" in the test
// build, relative to the current directory): named by the lock file itself,
// whatever the spelling of its path, and only ever a regular file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "protection_marker.h"
#include "temp_dir.h"

namespace
{
class ProtectionMarker : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      dir.make_dir("run");
      dir.make_dir("dev");
      dir.write("dev/lock", "locked\n");
      dir.write("dev/lock1", "locked\n");
   }

   std::string marker_name(const std::string & lock) const
   {
      char path[gu32_MarkerPathSize];
      EXPECT_TRUE(m_marker_path(lock.c_str(), path));
      return path;
   }
   // What the marker of dev/lock holds: the lock file's key, the mount it
   // lies on and a line end.
   std::string content() const
   {
      struct statx status = {};
      EXPECT_EQ(statx(AT_FDCWD, dir.path("dev/lock").c_str(), 0, 0x5000U, &status), 0);
      const bool mount_told = (status.stx_mask & 0x5000U) != 0U;
      char text[96];
      (void)std::snprintf(text, sizeof(text), "%llx.%llx %llx\n",
                          static_cast<unsigned long long>(makedev(status.stx_dev_major, status.stx_dev_minor)),
                          static_cast<unsigned long long>(status.stx_ino),
                          static_cast<unsigned long long>(mount_told ? status.stx_mnt_id : 0U));
      return text;
   }

   TempDir dir;
   ScopedChdir in_dir{dir.path()};
   const std::string lock = "dev/lock";
};

TEST_F(ProtectionMarker, OneMarkerPerLockFileWhateverTheSpelling)
{
   ASSERT_EQ(symlink("dev", dir.path("link").c_str()), 0);
   const std::string spellings[] = {"dev/./lock", dir.path("dev/lock"), "link/lock", "dev/../dev/lock"};

   EXPECT_FALSE(m_marker_present(lock.c_str()));
   ASSERT_EQ(m_marker_set(lock.c_str()), 0);
   EXPECT_EQ(dir.read(marker_name(lock)), content());
   for (const std::string & spelling : spellings)
   {
      EXPECT_EQ(marker_name(spelling), marker_name(lock)) << spelling;
      EXPECT_TRUE(m_marker_present(spelling.c_str())) << spelling;
   }
   EXPECT_NE(marker_name("dev/lock1"), marker_name(lock));
   EXPECT_FALSE(m_marker_present("dev/lock1"));

   m_marker_clear("link/lock");
   EXPECT_FALSE(m_marker_present(lock.c_str()));
   EXPECT_FALSE(dir.exists(marker_name(lock)));
}

// Two lock files keep their own markers: clearing one leaves the other.
TEST_F(ProtectionMarker, LockFilesNeverShareOne)
{
   ASSERT_EQ(m_marker_set(lock.c_str()), 0);
   ASSERT_EQ(m_marker_set("dev/lock1"), 0);
   m_marker_clear("dev/lock1");
   EXPECT_TRUE(m_marker_present(lock.c_str()));
   EXPECT_FALSE(m_marker_present("dev/lock1"));
}

// A leftover longer than the content is emptied first, so the marker still
// reads as this lock file's.
TEST_F(ProtectionMarker, SetReplacesALongerLeftover)
{
   dir.write(marker_name(lock), content() + std::string(100U, 'x'));
   ASSERT_EQ(m_marker_set(lock.c_str()), 0);
   EXPECT_EQ(dir.read(marker_name(lock)), content());
   EXPECT_TRUE(m_marker_present(lock.c_str()));
}

// What a marker file may hold when the tool finds it.
struct ContentCase
{
   const char * name;
   std::string (*content)(const std::string & exact);
   bool present;
};

const ContentCase kContentCases[] = {
   {"Exact", [](const std::string & exact) { return exact; }, true},
   // A writer killed between creating the marker and filling it.
   {"Empty", [](const std::string &) { return std::string(); }, true},
   {"ExtraCharacters", [](const std::string & exact) { return exact + "0\n"; }, false},
   {"Cut", [](const std::string & exact) { return exact.substr(0U, exact.size() - 3U); }, false},
   {"WithoutLineEnd", [](const std::string & exact) { return exact.substr(0U, exact.size() - 1U); }, false},
   {"AnotherFile", [](const std::string &) { return std::string("1.2\n"); }, false},
   {"LockPath", [](const std::string &) { return std::string("dev/lock\n"); }, false},
   // The same device and inode numbers on another mount: a device started
   // anew, whose switch may be lifted on purpose.
   {"AnotherMount", [](const std::string & exact) { return exact.substr(0U, exact.rfind(' ')) + " 123456789abcdef\n"; },
    false},
   {"WithoutMount", [](const std::string & exact) { return exact.substr(0U, exact.rfind(' ')) + "\n"; }, false},
};

void PrintTo(const ContentCase & c, std::ostream * os)
{
   *os << c.name;
}

class MarkerContent : public ProtectionMarker, public ::testing::WithParamInterface<ContentCase>
{
};

TEST_P(MarkerContent, CountsOnlyForItsLockFile)
{
   const std::string written = GetParam().content(content());
   dir.write(marker_name(lock), written);
   EXPECT_EQ(m_marker_present(lock.c_str()), GetParam().present);
   m_marker_clear(lock.c_str());
   EXPECT_EQ(dir.exists(marker_name(lock)), !GetParam().present) << "only its own marker is removed";
}

INSTANTIATE_TEST_SUITE_P(, MarkerContent, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase> & info) { return info.param.name; });

// Anything but a regular file at the marker's path is no marker, and is
// left as it is by set and clear; a FIFO never blocks the writer.
TEST_F(ProtectionMarker, OnlyARegularFileIsAMarker)
{
   const std::string path = marker_name(lock);
   dir.write("elsewhere", content());
   const auto make = [&](int kind)
   {
      switch (kind)
      {
      case 0:
         return mkdir(path.c_str(), 0755) == 0;
      case 1:
         return mkfifo(path.c_str(), 0644) == 0;
      case 2:
         return symlink(dir.path("elsewhere").c_str(), path.c_str()) == 0;
      default:
         return symlink(dir.path("gone").c_str(), path.c_str()) == 0;
      }
   };
   const char * const names[] = {"directory", "FIFO", "symlink to a marker", "dangling symlink"};
   for (int kind = 0; kind < 4; ++kind)
   {
      SCOPED_TRACE(names[kind]);
      ASSERT_TRUE(make(kind));
      EXPECT_FALSE(m_marker_present(lock.c_str()));
      EXPECT_NE(m_marker_set(lock.c_str()), 0) << "recorded nowhere";
      EXPECT_FALSE(m_marker_present(lock.c_str()));
      m_marker_clear(lock.c_str());
      struct stat status = {};
      EXPECT_EQ(lstat(path.c_str(), &status), 0) << "left in place";
      EXPECT_FALSE(S_ISREG(status.st_mode));
      EXPECT_FALSE(dir.exists("gone"));
      EXPECT_EQ(dir.read("elsewhere"), content());
      EXPECT_EQ((kind == 0) ? rmdir(path.c_str()) : unlink(path.c_str()), 0);
   }
}

// Without a usable run-time directory, or without the lock file, no marker
// is recorded and the reason is returned: the writer then lifts nothing.
TEST_F(ProtectionMarker, NoRunDirectoryIsTheWritersError)
{
   EXPECT_EQ(m_marker_set("dev/missing"), ENOENT);
   EXPECT_FALSE(m_marker_present("dev/missing"));

   ASSERT_EQ(rmdir("run"), 0);
   EXPECT_EQ(m_marker_set(lock.c_str()), ENOENT);
   EXPECT_FALSE(m_marker_present(lock.c_str()));
   m_marker_clear(lock.c_str());

   dir.write("run", "a file, not a directory");
   EXPECT_EQ(m_marker_set(lock.c_str()), ENOTDIR);
   EXPECT_FALSE(m_marker_present(lock.c_str()));
   EXPECT_EQ(dir.read("run"), "a file, not a directory");
}
}  // namespace
