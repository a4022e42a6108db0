// -f all: the report on the TABLE_IDENT and SYSTEM lists, which damaged list
// gets rebuilt or re-sealed and which is left alone, and how lock-file and
// EEPROM failures show inside the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace
{
// Offset of the SYSTEM list's raw year byte. The repair's plausibility check reads this byte, and
// so does the "Year=" part of its report.
constexpr uint32_t kYear = 62U;
// Offset of the 16-byte device-type field. The production date follows at offset 88, so a type
// with no NUL is read to its full width.
constexpr uint32_t kDeviceType = 72U;

// Expected report lines. ret=0 marks a rewrite that went through, and every run prints the
// TABLE_IDENT line before the SYSTEM line.
constexpr const char * kIdentIntact = "List \"TABLE_IDENT\" read without errors\n";
constexpr const char * kIdentRebuilt = "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=0\n";
constexpr const char * kSystemIntact = "List \"SYSTEM\" read without errors\n";
constexpr const char * kSystemResealed = "List \"SYSTEM\" has CRC errors, rewrite: ret=0\n";

using ImageBuilder = EepromImage (*)();

// TABLE_IDENT with a bad CRC over words that are not the data set's identity.
EepromImage ident_damaged()
{
   // Overwrites the three little-endian words at 54, 56 and 58, which
   // RebuildsTableIdentFromIdentity checks as the identity. The repair can therefore only get them
   // back by rebuilding from the identity the program knows, not by re-sealing what is stored.
   return production_image().put_le16(54U, 0xDEADU).put_le16(56U, 0xBEEFU).put_le16(58U, 7U).break_crc(kListTableIdent);
}

// SYSTEM with a bad CRC over plausible production data (year 12, "Y_RB8").
EepromImage system_damaged()
{
   // The production year byte 0x12 (18) lies inside the repair's 7..20 window but outside the
   // 0x07..0x0E tolerance of reads. Reads of SYSTEM entries fail on this image, while the repair
   // re-seals it.
   return production_image().break_crc(kListSystem);
}

// Both lists are broken, and the TABLE_IDENT identity words are wrong too, so that list needs a
// rebuild and not just a re-seal.
EepromImage both_damaged()
{
   return ident_damaged().break_crc(kListSystem);
}

// Keeps only the first size bytes. At 200 the file ends inside SYSTEM, which needs 220 bytes; at
// 58 it ends inside TABLE_IDENT's identity words. Either way those lists cannot be read.
EepromImage production_cut_at(size_t size)
{
   EepromImage image = production_image();
   image.bytes.resize(size);
   return image;
}

// Replaces every occurrence. Each new search starts behind the inserted text, so a replacement
// that contains from is not scanned again. Used to put sandbox paths in place of the <lock> and
// <eeprom> markers and to swap a report header.
std::string replace_all(std::string text, const std::string & from, const std::string & to)
{
   for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
   {
      text.replace(at, from.size(), to);
   }
   return text;
}

// ---------------------------------------------------------------------------
// The data set's identity as stored bytes: version 0x1020, project checksum
// 0x732B, 41 descriptors, little-endian, under their CRC.

TEST(CliRepair, RebuildsTableIdentFromIdentity)
{
   Sandbox box;
   box.set_eeprom(ident_damaged());
   box.set_lock("unlocked\n");

   // The lock file says unlocked, so the rebuild writes and the run exits 0.
   expect_run(box.run({"-f", "all"}), std::string(kIdentRebuilt) + kSystemIntact, 0);

   const std::vector<uint8_t> stored = box.eeprom();
   // Asserted first so the slice below stays within the file; the rewrite must not change the
   // file's length.
   ASSERT_EQ(stored.size(), kEepromSize);
   // Little-endian: 0x1020 is stored as 20 10 at 54, 0x732B as 2B 73 at 56, and 41 descriptors as
   // 29 00 at 58.
   EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 52, stored.begin() + 60),
             (std::vector<uint8_t>{0xC5U, 0xC9U, 0x20U, 0x10U, 0x2BU, 0x73U, 0x29U, 0x00U}));
   // The whole file matches the production image, so the rebuild changed no byte outside
   // TABLE_IDENT.
   EXPECT_TRUE(same_bytes(stored, production_image().bytes));
}

// A SYSTEM list that reads accept only under the recovery rule is a list
// with a valid CRC after the repair.
TEST(CliRepair, ResealedSystemNoLongerReadsAsRecovered)
{
   Sandbox box;
   // Year 0x09 lies in both the read tolerance and the repair window. The read accepts the list as
   // recovered, and the repair re-seals it.
   box.set_eeprom(production_image().put_u8(kYear, 0x09U).break_crc(kListSystem));
   box.set_lock("unlocked\n");

   const RunResult before = box.run({"-r", "system"});
   ASSERT_EQ(before.status, 0);
   // rfind at position 0 works as a starts-with test on the header.
   ASSERT_EQ(before.output.rfind("List 'System' (recovered):\n", 0), 0U) << before.output;

   expect_run(box.run({"-f", "all"}), std::string(kIdentIntact) + kSystemResealed, 0);

   const RunResult after = box.run({"-r", "system"});
   EXPECT_EQ(after.status, 0);
   // Only the header differs afterwards, so the re-seal kept every SYSTEM field and fixed just the
   // checksum.
   EXPECT_EQ(after.output, replace_all(before.output, "List 'System' (recovered):\n", "List 'System':\n"));
}

// ---------------------------------------------------------------------------
// The plausibility check on a SYSTEM list with a bad CRC: raw year byte 7 to
// 20 and a device type beginning with "Y_RB8".

struct SystemCase
{
   const char * name;
   uint8_t year;
   std::string device_type;  // padded with NULs to its 16 bytes
   const char * rejected;    // the report's "Year=.., Type=.." part; nullptr: re-sealed
};

void PrintTo(const SystemCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliRepairSystem : public testing::TestWithParam<SystemCase>
{
};

TEST_P(CliRepairSystem, ResealsOnlyPlausibleContent)
{
   const SystemCase & c = GetParam();
   // Padding to the full 16 bytes overwrites the whole field, so no tail of the production type
   // survives behind a shorter one. An empty type becomes 16 NULs.
   std::vector<uint8_t> type(c.device_type.begin(), c.device_type.end());
   type.resize(16U, 0U);
   EepromImage damaged = production_image().put_u8(kYear, c.year).put(kDeviceType, type);
   // The CRC is broken after the edits, so the stored checksum never matches the edited content.
   damaged.break_crc(kListSystem);
   Sandbox box;
   box.set_eeprom(damaged);
   box.set_lock("unlocked\n");

   const RunResult r = box.run({"-f", "all"});

   if (c.rejected == nullptr)
   {
      expect_run(r, std::string(kIdentIntact) + kSystemResealed, 0);
      // A re-seal keeps the edited content as it is and only makes the checksum valid again.
      EXPECT_TRUE(same_bytes(box.eeprom(), damaged.seal(kListSystem).bytes));
   }
   else
   {
      expect_run(r,
                 std::string(kIdentIntact) +
                    "List \"SYSTEM\" contains invalid data, no recovery possible: " + c.rejected + "\n",
                 1);
      // A rejected list is reported with status 1 and leaves the file exactly as it was.
      EXPECT_TRUE(same_bytes(box.eeprom(), damaged.bytes));
   }
}

// The window applies to the raw byte, but the report prints it as two hex digits. For example,
// 0x15 is 21, one past 20, so it is rejected and shows as Year=15, while 0x10 is 16 and passes.
// Only the "Y_RB8" prefix of the type counts, so suffixes pass.
const SystemCase kSystemCases[] = {
   {"YearZero", 0x00U, "Y_RB8", "Year=0, Type=Y_RB8"},
   {"YearJustBelowWindow", 0x06U, "Y_RB8", "Year=6, Type=Y_RB8"},
   {"YearWindowStart", 0x07U, "Y_RB8", nullptr},
   {"YearBcd10", 0x10U, "Y_RB8", nullptr},
   {"YearBcd12", 0x12U, "Y_RB8", nullptr},
   {"YearWindowEnd", 0x14U, "Y_RB8", nullptr},
   {"YearJustAboveWindow", 0x15U, "Y_RB8", "Year=15, Type=Y_RB8"},
   {"YearBcd25", 0x25U, "Y_RB8", "Year=25, Type=Y_RB8"},
   {"TypeWithSuffix", 0x12U, "Y_RB8-XL", nullptr},
   {"TypeOtherDevice", 0x12U, "Y_RB9", "Year=12, Type=Y_RB9"},
   {"TypeLowerCase", 0x12U, "y_rb8", "Year=12, Type=y_rb8"},
   {"TypeEmpty", 0x12U, "", "Year=12, Type="},
   {"TypeFullWidth", 0x12U, "Y_RB8_0123456789", nullptr},
   // 16 characters without a NUL: the production date follows in the EEPROM.
   {"TypeFullWidthRejected", 0x25U, "Y_RB7_0123456789", "Year=25, Type=Y_RB7_0123456789"},
};

// Case names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CliRepair, CliRepairSystem, testing::ValuesIn(kSystemCases),
                         [](const testing::TestParamInfo<SystemCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole runs: arguments, other lists, lock-file and EEPROM failures.

struct RunCase
{
   const char * name;
   std::vector<std::string> args = {"-f", "all"};
   // Builders are plain functions, so the test can build an image again after the run. The table's
   // captureless lambdas convert to this pointer type.
   ImageBuilder initial = production_image;  // nullptr: no EEPROM file
   const char * lock = "unlocked\n";         // nullptr: no lock file
   // Passed to RunOptions as it stands. The cases that set 0 see writes fail with File too large.
   long file_size_limit = -1;
   const char * output = "";  // "<lock>" and "<eeprom>" stand for the files' paths
   int status = 0;
   ImageBuilder expected = nullptr;    // nullptr: the EEPROM is untouched
   const char * lock_after = nullptr;  // nullptr: as before
};

void PrintTo(const RunCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliRepairRun : public testing::TestWithParam<RunCase>
{
};

TEST_P(CliRepairRun, ReportsAndRepairs)
{
   const RunCase & c = GetParam();
   Sandbox box;
   // A null builder or null lock text means that file is not created at all.
   if (c.initial != nullptr)
   {
      box.set_eeprom(c.initial());
   }
   if (c.lock != nullptr)
   {
      box.set_lock(c.lock);
   }
   RunOptions options;
   options.file_size_limit = c.file_size_limit;

   // Paths differ per sandbox, so the markers are replaced only here.
   expect_run(
      box.run(c.args, options),
      replace_all(replace_all(c.output, "<lock>", box.dir.path(kLockFile)), "<eeprom>", box.dir.path(kEepromFile)),
      c.status);

   if (c.initial != nullptr)
   {
      // With no expected builder the initial one is called again, so the check becomes that the
      // file is unchanged byte for byte.
      EXPECT_TRUE(same_bytes(box.eeprom(), ((c.expected != nullptr) ? c.expected : c.initial)().bytes));
   }
   else
   {
      // A run without an EEPROM file must not create one; the same holds for the lock file below.
      EXPECT_FALSE(box.dir.exists(kEepromFile));
   }
   if (c.lock != nullptr)
   {
      EXPECT_EQ(box.lock(), (c.lock_after != nullptr) ? c.lock_after : c.lock);
   }
   else
   {
      EXPECT_FALSE(box.dir.exists(kLockFile));
   }
}

// Each case sets only what differs from RunCase's defaults: -f all, the production image, an
// unlocked lock file, status 0 and an unchanged EEPROM. A TABLE_IDENT failure leaves status 0
// (InvalidLockForTableIdent, TableIdentWriteRefused), while the same failure on SYSTEM gives 1.
const RunCase kRunCases[] = {
   {.name = "BothIntact", .output = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n"},
   {.name = "OtherListsNotExamined",
    .initial = [] { return production_image().break_crc(2U).break_crc(3U).break_crc(4U).break_crc(5U).break_crc(6U); },
    .output = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n"},
   {.name = "TableIdentCrcOnly",
    .initial = [] { return production_image().break_crc(kListTableIdent); },
    .output = "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=0\nList \"SYSTEM\" read without errors\n",
    .expected = production_image},
   {.name = "SystemResealed",
    .initial = system_damaged,
    .output = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" has CRC errors, rewrite: ret=0\n",
    .expected = production_image},
   {.name = "BothUnderLock",
    .initial = both_damaged,
    .lock = "locked\n",
    .output = "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=0\nList \"SYSTEM\" has CRC errors, rewrite: ret=0\n",
    .expected = production_image},
   // Each list write reads the lock file afresh: the first relock leaves
   // "lockked" (the words go to the start, ahead of the blank), which the
   // second write refuses.
   {.name = "LockReadAgainForSecondList",
    .initial = both_damaged,
    .lock = " locked\n",
    .output = "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=0\n"
              "List \"SYSTEM\" error: invalid lock file entry\nhas CRC errors, rewrite: ret=-10\n",
    .status = 1,
    .expected = [] { return production_image().break_crc(kListSystem); },
    .lock_after = "lockked\n"},
   {.name = "InvalidLockForTableIdent",
    .initial = ident_damaged,
    .lock = "Locked",
    .output = "List \"TABLE_IDENT\" error: invalid lock file entry\nhas CRC errors, rewrite: ret=-10\n"
              "List \"SYSTEM\" read without errors\n"},
   {.name = "InvalidLockForSystem",
    .initial = system_damaged,
    .lock = "Locked",
    .output = "List \"TABLE_IDENT\" read without errors\n"
              "List \"SYSTEM\" error: invalid lock file entry\nhas CRC errors, rewrite: ret=-10\n",
    .status = 1},
   {.name = "MissingLockFile",
    .initial = both_damaged,
    .lock = nullptr,
    .output = "List \"TABLE_IDENT\" error: could not open lock file <lock>: No such file or directory\n"
              "has CRC errors, rewrite: ret=-10\n"
              "List \"SYSTEM\" error: could not open lock file <lock>: No such file or directory\n"
              "has CRC errors, rewrite: ret=-10\n",
    .status = 1},
   {.name = "LiftRefused",
    .initial = system_damaged,
    .lock = "locked",
    .file_size_limit = 0,
    .output = "List \"TABLE_IDENT\" read without errors\n"
              "List \"SYSTEM\" has CRC errors, rewrite: ret=-10\nerror: <eeprom>: the protection was not lifted: no "
              "marker can be recorded in run (File too large); nothing written\n",
    .status = 1},
   // A failed TABLE_IDENT rewrite never decides the exit status.
   {.name = "TableIdentWriteRefused",
    .initial = ident_damaged,
    .file_size_limit = 0,
    .output = "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=-8\nList \"SYSTEM\" read without errors\n"},
   {.name = "SystemWriteRefused",
    .initial = system_damaged,
    .file_size_limit = 0,
    .output = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" has CRC errors, rewrite: ret=-8\n",
    .status = 1},
   {.name = "SystemBeyondFileEnd",
    .initial = [] { return production_cut_at(200U); },
    .output = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" could not be read, doing nothing: ret=-8\n",
    .status = 1},
   {.name = "BothBeyondFileEnd",
    .initial = [] { return production_cut_at(58U); },
    .output = "List \"TABLE_IDENT\" could not be read, doing nothing: ret=-8\n"
              "List \"SYSTEM\" could not be read, doing nothing: ret=-8\n",
    .status = 1},
   {.name = "ArgumentCaseMatters",
    .args = {"-f", "ALL"},
    .initial = both_damaged,
    .output = "error: invalid entry name: ALL\n",
    .status = 1},
   {.name = "ArgumentWithBlank",
    .args = {"-f", "all "},
    .initial = both_damaged,
    .output = "error: invalid entry name: all \n",
    .status = 1},
   {.name = "StartupBeforeArgument",
    .args = {"-f", "ALL"},
    .initial = nullptr,
    .output = "error: could not init eeprom access\n",
    .status = 1},
};

INSTANTIATE_TEST_SUITE_P(CliRepair, CliRepairRun, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase> & info) { return std::string(info.param.name); });
}  // namespace
