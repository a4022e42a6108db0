// The lifted-protection marker in the run-time directory ("run" in the test
// build, relative to the current directory).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protection_marker.h"
#include "temp_dir.h"

namespace
{
const char * const kLock = "/sys/class/eeprom/lock";

std::string marker_name(const char * lock)
{
   char path[gu32_MarkerPathSize];
   EXPECT_TRUE(m_marker_path(lock, path));
   return path;
}

TEST(ProtectionMarker, SetUntilClearedForItsLockFileOnly)
{
   TempDir dir;
   dir.make_dir("run");
   ScopedChdir in_dir(dir.path());

   EXPECT_FALSE(m_marker_present(kLock));
   m_marker_set(kLock);
   EXPECT_TRUE(m_marker_present(kLock));
   EXPECT_EQ(dir.read(marker_name(kLock)), std::string(kLock) + "\n");
   EXPECT_FALSE(m_marker_present("/sys/class/eeprom1/lock"));
   EXPECT_NE(marker_name(kLock), marker_name("/sys/class/eeprom1/lock"));

   m_marker_clear(kLock);
   EXPECT_FALSE(m_marker_present(kLock));
   EXPECT_FALSE(dir.exists(marker_name(kLock)));
}

// What a marker file may hold when the tool finds it.
struct ContentCase
{
   const char * name;
   std::string content;
   bool present;
};

const ContentCase kContentCases[] = {
   {"LockPath", std::string(kLock) + "\n", true},
   // A writer killed between creating the marker and filling it.
   {"Empty", "", true},
   {"AnotherLockPath", "/sys/class/eeprom1/lock\n", false},
   {"LockPathCut", "/sys/class/eeprom/lo", false},
   {"LockPathWithoutLineEnd", kLock, false},
};

void PrintTo(const ContentCase & c, std::ostream * os)
{
   *os << c.name;
}

class MarkerContent : public ::testing::TestWithParam<ContentCase>
{
};

TEST_P(MarkerContent, CountsOnlyForItsLockFile)
{
   TempDir dir;
   dir.make_dir("run");
   ScopedChdir in_dir(dir.path());
   dir.write(marker_name(kLock), GetParam().content);
   EXPECT_EQ(m_marker_present(kLock), GetParam().present);
}

INSTANTIATE_TEST_SUITE_P(, MarkerContent, ::testing::ValuesIn(kContentCases),
                         [](const ::testing::TestParamInfo<ContentCase> & info) { return info.param.name; });

// Without a usable run-time directory the marker is skipped, never an error.
TEST(ProtectionMarker, NoRunDirectoryCostsNothing)
{
   TempDir dir;
   ScopedChdir in_dir(dir.path());
   m_marker_set(kLock);
   EXPECT_FALSE(m_marker_present(kLock));
   m_marker_clear(kLock);

   dir.write("run", "a file, not a directory");
   m_marker_set(kLock);
   EXPECT_FALSE(m_marker_present(kLock));
   EXPECT_EQ(dir.read("run"), "a file, not a directory");
}
}  // namespace
