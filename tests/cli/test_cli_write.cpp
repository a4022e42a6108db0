// -w ENTRY VALUE as the controller's scripts run it: which bytes of the
// EEPROM change, how values are parsed and range-checked, which errors come
// first, and that a list that could not be read is never written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli_harness.h"

namespace
{
// Byte addresses of the variables these tests change: the one-byte request flags for dataflash,
// TFTP and USB, and the ECU update list's two 16-bit fields, two bytes apart.
constexpr uint32_t kDfFlag = 258U;
constexpr uint32_t kTftpFlag = 290U;
constexpr uint32_t kUsbFlag = 226U;
constexpr uint32_t kEcuStatus = 450U;
constexpr uint32_t kEcuCounter = 452U;

using ImageBuilder = EepromImage (*)();

// Turns a case's name into the std::string that each parameter name generator below must return.
std::string case_name(const char * name)
{
   return name;
}

// A named function with the ImageBuilder signature, so a case can name the unchanged production
// image where the other builders are captureless lambdas.
EepromImage production()
{
   return production_image();
}

// The update status list as "-w udstat 0" leaves it: 94 zero bytes under
// the CRC of 94 zero bytes, which is 0.
EepromImage cleared_status(EepromImage image)
{
   // Ninety-six bytes from the list's CRC onward are zeroed: the two CRC bytes and the 94 data
   // bytes.
   image.put(kLists[kListUpdateStatus].crc, std::vector<uint8_t>(96U, 0U));
   return image;
}

// A production image cut to size bytes, for EEPROM files that end inside a list; size 0 gives an
// empty file.
EepromImage production_cut_at(size_t size)
{
   EepromImage image = production_image();
   image.bytes.resize(size);
   return image;
}

// ---------------------------------------------------------------------------
// Accepted writes: the list's variable and CRC change, nothing else does.

struct StoreCase
{
   const char * name;
   std::vector<std::string> args;
   // The builders are called inside each test, so every run starts from a freshly made image
   // rather than one shared across cases.
   ImageBuilder initial;
   ImageBuilder expected;
};

// Lets googletest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const StoreCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliWriteStore : public testing::TestWithParam<StoreCase>
{
};

// The whole EEPROM is compared with the expected image, so a byte changed outside the written
// variable and its list's CRC also fails the case.
TEST_P(CliWriteStore, StoresValueWithFreshCrc)
{
   const StoreCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(c.initial());
   box.set_lock("unlocked\n");

   expect_run(box.run(c.args), "", 0);

   EXPECT_TRUE(same_bytes(box.eeprom(), c.expected().bytes));
}

// FlagCleared writes 0 over a sealed 5 and expects production_image itself, which shows the
// production flag is 0 under a valid CRC. The ECU cases change one 16-bit field and expect the
// other as production has it: 48879 is stored little-endian as 0xBEEF at 450, while the counter at
// 452 keeps its bytes.
const StoreCase kStoreCases[] = {
   {"FlagDataflash",
    {"-w", "udreqdf", "1"},
    production,
    [] { return production_image().put_u8(kDfFlag, 1U).seal(kListReqDf); }},
   {"FlagTftp",
    {"-w", "udreqtftp", "255"},
    production,
    [] { return production_image().put_u8(kTftpFlag, 255U).seal(kListReqTftp); }},
   {"FlagUsb",
    {"-w", "udrequsb", "7"},
    production,
    [] { return production_image().put_u8(kUsbFlag, 7U).seal(kListReqUsb); }},
   {"FlagCleared",
    {"-w", "udreqdf", "0"},
    [] { return production_image().put_u8(kDfFlag, 5U).seal(kListReqDf); },
    production},
   {"EcuStatusKeepsCounter",
    {"-w", "ecuudstatus", "48879"},
    production,
    [] { return production_image().put_le16(kEcuStatus, 0xBEEFU).seal(kListEcuUpdate); }},
   {"EcuCounterKeepsStatus",
    {"-w", "ecuudcounter", "1000"},
    production,
    [] { return production_image().put_le16(kEcuCounter, 1000U).seal(kListEcuUpdate); }},
   {"EcuCounterMaximum",
    {"-w", "ecuudcounter", "65535"},
    production,
    [] { return production_image().put_le16(kEcuCounter, 0xFFFFU).seal(kListEcuUpdate); }},
   // A list with a bad CRC is still read: its other bytes survive and the
   // write gives the list a valid CRC again.
   {"FlagIntoListWithBadCrc",
    {"-w", "udreqdf", "2"},
    [] { return production_image().put_u8(kDfFlag, 9U).break_crc(kListReqDf); },
    [] { return production_image().put_u8(kDfFlag, 2U).seal(kListReqDf); }},
   {"EcuCounterIntoListWithBadCrc",
    {"-w", "ecuudcounter", "7"},
    [] { return production_image().put_le16(kEcuStatus, 0x0A0BU).break_crc(kListEcuUpdate); },
    [] { return production_image().put_le16(kEcuStatus, 0x0A0BU).put_le16(kEcuCounter, 7U).seal(kListEcuUpdate); }},
   {"ClearStatus", {"-w", "udstat", "0"}, production, [] { return cleared_status(production_image()); }},
   {"ClearStatusOverBadCrc",
    {"-w", "udstat", "0"},
    [] { return production_image().put_text(330U, "junk").put_u8(323U, 200U).break_crc(kListUpdateStatus); },
    [] { return cleared_status(production_image()); }},
};

INSTANTIATE_TEST_SUITE_P(CliWrite, CliWriteStore, testing::ValuesIn(kStoreCases),
                         [](const testing::TestParamInfo<StoreCase> & info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------
// Value text parsing, on the dataflash flag (stored as 9 before each run).

struct ValueCase
{
   const char * name;
   // Passed as one argument word, exactly as written, blanks included.
   const char * value;
   int stored;  // the flag afterwards; -1: the EEPROM is untouched
   const char * output;
   // Expected exit status: range errors exit 0, text that cannot be parsed exits 1.
   int status;
};

constexpr const char * kInvalidValue = "error: value to write invalid (numbers only)\n";
// The range text carries the entry's own bounds, as the 0 .. 65535 and 0 .. 0 messages in the
// refused cases show.
constexpr const char * kFlagRange = "error: value out of range (0 .. 255)\n";

void PrintTo(const ValueCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliWriteValue : public testing::TestWithParam<ValueCase>
{
};

TEST_P(CliWriteValue, ParsesValueText)
{
   const ValueCase & c = GetParam();
   Sandbox box;
   // The flag starts at 9, a value no accepted case writes, so a run that wrote nothing cannot
   // pass for one that wrote 0 or 5.
   const EepromImage initial = production_image().put_u8(kDfFlag, 9U).seal(kListReqDf);
   box.set_eeprom(initial);
   box.set_lock("unlocked\n");

   expect_run(box.run({"-w", "udreqdf", c.value}), c.output, c.status);

   EepromImage expected = initial;
   // With stored -1 the expected image stays the initial one, so a refused value must leave every
   // byte, CRC included, as it was.
   if (c.stored >= 0)
   {
      expected.put_u8(kDfFlag, static_cast<uint8_t>(c.stored)).seal(kListReqDf);
   }
   EXPECT_TRUE(same_bytes(box.eeprom(), expected.bytes));
}

// Accepted forms are leading blanks or a tab, then an optional sign, then a number. A 0x or 0X
// prefix means hex, so 0X1f is 31. A leading 0 means octal, so 010 is 8. Empty text reads as 0.
// Any unparsed tail, a lone sign or prefix, or an 8 in an octal number makes the text invalid.
// Text that parses but lies outside 0 .. 255 gives the range error, even past 32 or 64 bits, so
// 4294967297 is never taken as 1.
const ValueCase kValueCases[] = {
   {"Decimal", "5", 5, "", 0},
   {"HexPrefix", "0x1", 1, "", 0},
   {"HexUpperPrefix", "0X1f", 31, "", 0},
   {"HexMaximum", "0xff", 255, "", 0},
   {"Octal", "010", 8, "", 0},
   {"LeadingBlank", " 5", 5, "", 0},
   {"LeadingTab", "\t5", 5, "", 0},
   {"PlusSign", "+5", 5, "", 0},
   {"NegativeZero", "-0", 0, "", 0},
   {"EmptyIsZero", "", 0, "", 0},
   {"TrailingBlank", "5 ", -1, kInvalidValue, 1},
   {"BlankOnly", " ", -1, kInvalidValue, 1},
   {"PlusOnly", "+", -1, kInvalidValue, 1},
   {"MinusOnly", "-", -1, kInvalidValue, 1},
   {"HexPrefixOnly", "0x", -1, kInvalidValue, 1},
   {"OctalWithDigitEight", "08", -1, kInvalidValue, 1},
   {"Exponent", "1e2", -1, kInvalidValue, 1},
   // Binary is no accepted form, whatever the C library's strtol takes.
   {"BinaryPrefix", "0b1", -1, kInvalidValue, 1},
   {"BinaryUpperPrefixAfterSign", " -0B1", -1, kInvalidValue, 1},
   {"Word", "one", -1, kInvalidValue, 1},
   {"MinusOne", "-1", -1, kFlagRange, 0},
   {"JustAboveFlag", "256", -1, kFlagRange, 0},
   {"AboveSigned32", "2147483648", -1, kFlagRange, 0},
   {"TwoToThe32", "4294967296", -1, kFlagRange, 0},
   {"TwoToThe32PlusOne", "4294967297", -1, kFlagRange, 0},
   {"BelowSigned32", "-2147483649", -1, kFlagRange, 0},
   {"FarAboveLong", "99999999999999999999999", -1, kFlagRange, 0},
};

INSTANTIATE_TEST_SUITE_P(CliWrite, CliWriteValue, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase> & info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------
// Refused writes on a production EEPROM: read-only and unknown entries, other
// entries' ranges, and which check speaks first.

struct RefusedCase
{
   const char * name;
   std::vector<std::string> args;
   const char * output;
   int status;
};

constexpr const char * kReadOnly = "error: entry is read-only\n";

void PrintTo(const RefusedCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliWriteRefused : public testing::TestWithParam<RefusedCase>
{
};

// The lock file holds "locked\n" before and after, so no refused write may touch the lock or the
// EEPROM.
TEST_P(CliWriteRefused, LeavesEepromAndLockAlone)
{
   const RefusedCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");

   expect_run(box.run(c.args), c.output, c.status);

   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
   EXPECT_EQ(box.lock(), "locked\n");
}

// The value text is checked first, so "x" is reported as invalid even for a read-only or unknown
// entry. Read-only comes before the range check: 99999 on variant gives the read-only error.
// Read-only and range refusals exit 0, while invalid values and unknown names exit 1. Names match
// with case, and type, udstatglob and udstatimg are refused as unknown names for -w. udstat takes
// only 0.
const RefusedCase kRefusedCases[] = {
   {"ReadOnlyVariant", {"-w", "variant", "1"}, kReadOnly, 0},
   {"ReadOnlyExtSerial", {"-w", "extsrn", "1"}, kReadOnly, 0},
   {"ReadOnlyIntSerial", {"-w", "intsrn", "1"}, kReadOnly, 0},
   {"ReadOnlySystem", {"-w", "system", "1"}, kReadOnly, 0},
   {"ReadOnlyBeforeRange", {"-w", "variant", "99999"}, kReadOnly, 0},
   {"InvalidValueBeforeReadOnly", {"-w", "system", "x"}, kInvalidValue, 1},
   {"InvalidValueBeforeEntry", {"-w", "bogus", "x"}, kInvalidValue, 1},
   {"UnknownEntry", {"-w", "bogus", "1"}, "error: invalid entry name: bogus\n", 1},
   {"TypeIsNotWritable", {"-w", "type", "1"}, "error: invalid entry name: type\n", 1},
   {"GlobalStatusIsNotWritable", {"-w", "udstatglob", "1"}, "error: invalid entry name: udstatglob\n", 1},
   {"ImageStatusIsNotWritable", {"-w", "udstatimg", "1"}, "error: invalid entry name: udstatimg\n", 1},
   {"EntryCaseMatters", {"-w", "UDREQDF", "1"}, "error: invalid entry name: UDREQDF\n", 1},
   {"EmptyEntry", {"-w", "", "1"}, "error: invalid entry name: \n", 1},
   {"UsbFlagRange", {"-w", "udrequsb", "256"}, kFlagRange, 0},
   {"TftpFlagRange", {"-w", "udreqtftp", "256"}, kFlagRange, 0},
   {"EcuStatusRange", {"-w", "ecuudstatus", "65536"}, "error: value out of range (0 .. 65535)\n", 0},
   {"EcuCounterRange", {"-w", "ecuudcounter", "-1"}, "error: value out of range (0 .. 65535)\n", 0},
   {"ClearStatusOnlyWithZero", {"-w", "udstat", "1"}, "error: value out of range (0 .. 0)\n", 0},
   {"ClearStatusFarNegative", {"-w", "udstat", "-4294967296"}, "error: value out of range (0 .. 0)\n", 0},
};

INSTANTIATE_TEST_SUITE_P(CliWrite, CliWriteRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> & info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------
// Configuration and EEPROM start-up come before the value and the entry.

struct StartupCase
{
   const char * name;
   std::vector<std::string> args;
   // False deletes the sandbox's configuration file before the run.
   bool with_config;
   const char * output;
};

void PrintTo(const StartupCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliWriteStartup : public testing::TestWithParam<StartupCase>
{
};

// No EEPROM image is set up, so with the configuration present the run fails at EEPROM start-up.
// The EEPROM file must still not exist afterwards: the failure creates nothing.
TEST_P(CliWriteStartup, ReportsStartupFailureFirst)
{
   const StartupCase & c = GetParam();
   Sandbox box;
   box.set_lock("unlocked\n");
   if (!c.with_config)
   {
      // Asserting the unlink stops the case at once if the sandbox wrote no configuration file to
      // remove.
      ASSERT_EQ(unlink(box.dir.path(kConfigFile).c_str()), 0);
   }

   expect_run(box.run(c.args), c.output, 1);
   EXPECT_FALSE(box.dir.exists(kEepromFile));
   EXPECT_EQ(box.lock(), "unlocked\n");
}

// Each start-up failure is reported ahead of an invalid value or an unknown entry name, and every
// case exits 1.
const StartupCase kStartupCases[] = {
   {"NoConfigBeforeInvalidValue", {"-w", "udreqdf", "x"}, false, "error: could not open config file zel_eep.conf\n"},
   {"NoConfigBeforeUnknownEntry", {"-w", "bogus", "1"}, false, "error: could not open config file zel_eep.conf\n"},
   {"NoEepromBeforeInvalidValue", {"-w", "udreqdf", "x"}, true, "error: could not init eeprom access\n"},
   {"NoEepromBeforeUnknownEntry", {"-w", "bogus", "1"}, true, "error: could not init eeprom access\n"},
};

INSTANTIATE_TEST_SUITE_P(CliWrite, CliWriteStartup, testing::ValuesIn(kStartupCases),
                         [](const testing::TestParamInfo<StartupCase> & info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------
// A list whose transfer failed while reading is not written back: its RAM
// image holds stale bytes, and the write would store them under a valid CRC.
// Nor is a list written into a file that does not hold all of it (a wrong
// path): the write would grow the file, and the clear reads nothing first.

constexpr size_t kEepromIsDirectory = SIZE_MAX;

struct UnreadableCase
{
   const char * name;
   std::vector<std::string> args;
   size_t eeprom_size;   // or kEepromIsDirectory
   const char * reason;  // the line before the documented one, after the path
};

void PrintTo(const UnreadableCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliWriteUnreadable : public testing::TestWithParam<UnreadableCase>
{
};

TEST_P(CliWriteUnreadable, WritesNothing)
{
   const UnreadableCase & c = GetParam();
   Sandbox box;
   // SIZE_MAX as the size selects the directory case, a length no truncated file could have.
   const bool directory = c.eeprom_size == kEepromIsDirectory;
   // The directory case builds an empty image only so that initial is set; its bytes are never
   // compared.
   const EepromImage initial = production_cut_at(directory ? 0U : c.eeprom_size);
   if (directory)
   {
      // The configuration is rewritten so the EEPROM path names a directory, while the lock path
      // stays the sandbox's own.
      box.dir.make_dir("eeprom.d");
      box.set_config(box.config_for(box.dir.path("eeprom.d"), box.dir.path(kLockFile)));
   }
   else
   {
      box.set_eeprom(initial);
   }
   // Any handshake would leave this as "lockked\n": the words go to the
   // start of the file, ahead of the blank.
   box.set_lock(" locked\n");

   // The system's reason names the file, the list and the address.
   const std::string output = directory ? "error: eeprom file " + box.dir.path("eeprom.d") + ": " + c.reason +
                                             "\nerror: could not init eeprom access\n"
                                        : "error: " + box.dir.path(kEepromFile) + ": " + c.reason +
                                             "\nerror: could not write desired entry: no activity\n";
   // The directory case fails at EEPROM start-up, and the short files fail at the write itself
   // with "no activity".
   expect_run(box.run(c.args), output, 1);

   if (!directory)
   {
      // The file keeps its shortened length and its bytes: nothing is appended and no stale list
      // is stored.
      EXPECT_TRUE(same_bytes(box.eeprom(), initial.bytes));
   }
   EXPECT_EQ(box.lock(), " locked\n");
}

// A 453-byte file is still refused for the ECU list, though it holds the first byte at 452. The
// udstat cases report the address where the file ends: 0, 300 or 415. Here the case name marks 415
// as one byte short of the list's end.
const UnreadableCase kUnreadableCases[] = {
   {"EcuCounterInShortFile",
    {"-w", "ecuudcounter", "5"},
    452U,
    "reading ZelEcuUpdate at address 452: the file ends there"},
   {"EcuStatusInShortFile",
    {"-w", "ecuudstatus", "5"},
    453U,
    "reading ZelEcuUpdate at address 452: the file ends there"},
   {"FlagInShortFile", {"-w", "udreqdf", "1"}, 258U, "reading UpdateReqDF at address 258: the file ends there"},
   {"FlagWithEepromDirectory",
    {"-w", "udrequsb", "1"},
    kEepromIsDirectory,
    "neither a regular file nor a character device"},
   {"ClearStatusInEmptyFile", {"-w", "udstat", "0"}, 0U, "writing UpdateStatus at address 0: the file ends there"},
   {"ClearStatusInShortFile", {"-w", "udstat", "0"}, 300U, "writing UpdateStatus at address 300: the file ends there"},
   {"ClearStatusOneByteShort", {"-w", "udstat", "0"}, 415U, "writing UpdateStatus at address 415: the file ends there"},
   {"ClearStatusWithEepromDirectory",
    {"-w", "udstat", "0"},
    kEepromIsDirectory,
    "neither a regular file nor a character device"},
};

INSTANTIATE_TEST_SUITE_P(CliWrite, CliWriteUnreadable, testing::ValuesIn(kUnreadableCases),
                         [](const testing::TestParamInfo<UnreadableCase> & info)
                         { return case_name(info.param.name); });
}  // namespace
