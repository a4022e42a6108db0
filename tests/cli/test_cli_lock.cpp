// The lock-file handshake around every EEPROM write, seen from outside the
// tool: which lock contents let a write through, what the lock file holds
// afterwards, which words reach it and in which order, and what happens when
// the lock file or the EEPROM refuses a write.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli_harness.h"

namespace
{
constexpr uint32_t kDfFlag = 258U;

constexpr const char * kInvalidLock =
   "error: invalid lock file entry\nerror: could not write desired entry: configuration error\n";
constexpr const char * kNoActivity = "error: could not write desired entry: no activity\n";

const std::vector<std::string> kWriteFlag = {"-w", "udreqdf", "1"};

// The EEPROM after kWriteFlag on a production image.
EepromImage flag_written()
{
   return production_image().put_u8(kDfFlag, 1U).seal(kListReqDf);
}

// ---------------------------------------------------------------------------
// Lock file contents: which let the write through, and what is left behind.

struct ContentCase
{
   const char * name;
   std::string before;
   std::string after;  // lock file content after the run
   bool written;       // the EEPROM holds the new flag; otherwise untouched
};

void PrintTo(const ContentCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliLockContent : public testing::TestWithParam<ContentCase>
{
};

TEST_P(CliLockContent, GuardsWrite)
{
   const ContentCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock(c.before);

   expect_run(box.run(kWriteFlag), c.written ? "" : kInvalidLock, c.written ? 0 : 1);

   EXPECT_EQ(box.eeprom(), c.written ? flag_written().bytes : production_image().bytes);
   EXPECT_EQ(box.lock(), c.after);
}

const ContentCase kContentCases[] = {
   {"LockedWithLineEnd", "locked\n", "locked\n", true},
   {"LockedBare", "locked", "locked", true},
   // The words go to the start of the file without truncating it.
   {"LockedWithTail", "locked\n\n\n\n\n\n\n\n\nbeyond the word", "locked\n\n\n\n\n\n\n\n\nbeyond the word", true},
   // A blank ahead of the word is accepted on reading, but the relock word
   // lands at the very start of the file.
   {"LockedAfterBlank", " locked\t\r\n", "lockked\t\r\n", true},
   {"Unlocked", "unlocked", "unlocked", true},
   {"UnlockedAmongBlanks", " \tunlocked \r\n", " \tunlocked \r\n", true},
   // Only the first 15 bytes are looked at.
   {"UnlockedFillsReadLimit", "       unlocked", "       unlocked", true},
   {"TailBeyondReadLimit", "locked         x", "locked         x", true},
   {"WordBeyondReadLimit", "        unlocked", "        unlocked", false},
   {"Capitalised", "Locked", "Locked", false},
   {"Empty", "", "", false},
   {"BlanksOnly", " \t \n", " \t \n", false},
   {"LineEndBeforeWord", "\nlocked", "\nlocked", false},
   {"TrailingCharacter", "lockedx", "lockedx", false},
   {"ShortWord", "lock", "lock", false},
   {"TwoWords", "locked unlocked", "locked unlocked", false},
   {"SecondLineWithinReadLimit", "locked\nsecond line\n", "locked\nsecond line\n", false},
};

INSTANTIATE_TEST_SUITE_P(CliLock, CliLockContent, testing::ValuesIn(kContentCases),
                         [](const testing::TestParamInfo<ContentCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A lock path that cannot serve as a lock file.

TEST(CliLock, MissingLockFileStopsWrite)
{
   Sandbox box;
   box.set_eeprom(production_image());

   expect_run(box.run(kWriteFlag),
              "error: could not open lock file " + box.dir.path(kLockFile) +
                 ": No such file or directory\nerror: could not write desired entry: configuration error\n",
              1);

   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EXPECT_FALSE(box.dir.exists(kLockFile));
}

// ---------------------------------------------------------------------------
// Refused writes: to the lock file (lifting fails) or to the EEPROM (the
// protection is restored all the same).

struct RefusalCase
{
   const char * name;
   const char * lock;
   bool eeprom_full;      // the EEPROM path is /dev/full: reads zeros, refuses writes
   long file_size_limit;  // -1: none
   const char * output;
};

void PrintTo(const RefusalCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliLockRefusal : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(CliLockRefusal, LeavesLockAsFound)
{
   const RefusalCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock(c.lock);
   if (c.eeprom_full)
   {
      box.set_config(box.config_for("/dev/full", box.dir.path(kLockFile)));
   }
   RunOptions options;
   options.file_size_limit = c.file_size_limit;

   // "{E}" stands for the EEPROM file's path.
   std::string output = c.output;
   const size_t at = output.find("{E}");
   if (at != std::string::npos)
   {
      output.replace(at, 3U, box.dir.path(kEepromFile));
   }
   expect_run(box.run(kWriteFlag, options), output, 1);

   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EXPECT_EQ(box.lock(), c.lock);
}

const RefusalCase kRefusalCases[] = {
   // Past a file-size limit of 0 not even the marker is recorded, so the
   // protection is not lifted; the line says why.
   {"LiftRefused", "locked", false, 0,
    "error: {E}: the protection was not lifted: no marker can be recorded in run (File too large); nothing "
    "written\n"},
   // A file-size limit is an error, not the end of the process.
   {"EepromRefusedWhileUnlocked", "unlocked", false, 0,
    "error: {E}: writing UpdateReqDF at address 258: File too large\nerror: could not write desired entry: no "
    "activity\n"},
   {"EepromFullWhileLocked", "locked", true, -1,
    "error: /dev/full: writing UpdateReqDF at address 258: No space left on device\nerror: could not write desired "
    "entry: no activity\n"},
};

INSTANTIATE_TEST_SUITE_P(CliLock, CliLockRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The lock file must be a regular file (the switch's attribute file): a
// FIFO or a directory at its path is refused at once, without waiting on
// it, and nothing is written. The words themselves, as the device sees
// them, are the device tests' part.

TEST(CliLock, FifoOrDirectoryAsLockFileIsRefused)
{
   for (const bool fifo : {true, false})
   {
      SCOPED_TRACE(fifo ? "FIFO" : "directory");
      Sandbox box;
      box.set_eeprom(production_image());
      if (fifo)
      {
         ASSERT_EQ(mkfifo(box.dir.path(kLockFile).c_str(), 0600), 0);
      }
      else
      {
         box.dir.make_dir(kLockFile);
      }
      expect_run(box.run(kWriteFlag),
                 "error: could not open lock file " + box.dir.path(kLockFile) +
                    ": not a regular file\nerror: could not write desired entry: configuration error\n",
                 1);
      EXPECT_EQ(box.eeprom(), production_image().bytes);
   }
}
}  // namespace
