// The front end: which option is taken, what help, version and bad options
// print, and that entries and values are looked at only after the
// configuration and the EEPROM start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace
{
const std::string kVersionText = "Program version: V1.04r0\nData version:    V1.02r0\n";
const std::string kUsage = kUsageText;
const std::string kInvalidOption = "error: invalid option\n" + kUsage;
const std::string kValueMissing = "error: value to write missing\n";

void remove_config(const Sandbox & box)
{
   std::filesystem::remove(box.dir.path(kConfigFile));
}

// Options that end the run before the configuration is read. They run
// without a configuration file, so reading it would show as its error.
struct OptionCase
{
   const char * name;
   std::vector<std::string> args;
   std::string output;
   int status;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const OptionCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P(CliOptions, EndsBeforeConfiguration)
{
   const OptionCase & c = GetParam();
   Sandbox box;
   remove_config(box);

   const RunResult r = box.run(c.args);
   expect_run(r, c.output, c.status);
}

const OptionCase kOptionCases[] = {
   {"NoOption", {}, kUsage, 1},
   {"Help", {"-h"}, kUsage, 0},
   {"HelpWithExtraArguments", {"-h", "variant", "1"}, kUsage, 0},
   {"Version", {"-v"}, kVersionText, 0},
   // Only the first option is examined.
   {"VersionThenHelp", {"-v", "-h"}, kVersionText, 0},
   {"HelpThenVersion", {"-h", "-v"}, kUsage, 0},
   {"VersionGroupedWithHelp", {"-vh"}, kVersionText, 0},
   {"HelpThenInvalid", {"-h", "-x"}, kUsage, 0},
   {"UnknownLetter", {"-x"}, kInvalidOption, 1},
   {"UpperCaseVersion", {"-V"}, kInvalidOption, 1},
   {"UpperCaseHelp", {"-H"}, kInvalidOption, 1},
   {"InvalidThenHelp", {"-x", "-h"}, kInvalidOption, 1},
   {"ReadWithoutEntry", {"-r"}, kInvalidOption, 1},
   {"WriteWithoutEntry", {"-w"}, kInvalidOption, 1},
   {"RepairWithoutWord", {"-f"}, kInvalidOption, 1},
   // The write value is checked before the configuration.
   {"WriteWithoutValue", {"-w", "udreqdf"}, kValueMissing, 1},
   {"WriteAttachedEntryWithoutValue", {"-wudreqdf"}, kValueMissing, 1},
   {"WriteUnknownEntryWithoutValue", {"-w", "bogus"}, kValueMissing, 1},
};

INSTANTIATE_TEST_SUITE_P(, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase> & info) { return info.param.name; });

// Read, write and repair: any word passes the front end; the configuration
// and the EEPROM start-up come first, and only then the entry.
enum class Setup
{
   kNoConfig,
   kNoEeprom,
   kProduction,
};

struct StartupCase
{
   const char * name;
   Setup setup;
   std::vector<std::string> args;
   std::string output;
   int status;
};

void PrintTo(const StartupCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliOptionsStartup : public ::testing::TestWithParam<StartupCase>
{
};

TEST_P(CliOptionsStartup, ChecksEntryOnlyAfterStartup)
{
   const StartupCase & c = GetParam();
   Sandbox box;
   if (c.setup == Setup::kNoConfig)
   {
      remove_config(box);
   }
   if (c.setup == Setup::kProduction)
   {
      box.set_eeprom(production_image());
   }

   const RunResult r = box.run(c.args);
   expect_run(r, c.output, c.status);
   if (c.setup == Setup::kProduction)
   {
      EXPECT_EQ(box.eeprom(), production_image().bytes);
   }
}

const std::string kNoConfig = "error: could not open config file zel_eep.conf\n";
const std::string kInitFailed = "error: could not init eeprom access\n";

const StartupCase kStartupCases[] = {
   {"ReadBogusWithoutConfig", Setup::kNoConfig, {"-r", "bogus"}, kNoConfig, 1},
   {"WriteBogusWithoutConfig", Setup::kNoConfig, {"-w", "bogus", "1"}, kNoConfig, 1},
   {"RepairBogusWithoutConfig", Setup::kNoConfig, {"-f", "bogus"}, kNoConfig, 1},
   {"ReadBogusWithoutEeprom", Setup::kNoEeprom, {"-r", "bogus"}, kInitFailed, 1},
   {"ReadVariantWithoutEeprom", Setup::kNoEeprom, {"-r", "variant"}, kInitFailed, 1},
   {"WriteBogusWithoutEeprom", Setup::kNoEeprom, {"-w", "bogus", "x"}, kInitFailed, 1},
   {"RepairUpperCaseWithoutEeprom", Setup::kNoEeprom, {"-f", "ALL"}, kInitFailed, 1},
   {"ReadBogus", Setup::kProduction, {"-r", "bogus"}, "error: invalid entry name: bogus\n", 1},
   // The option's argument is taken whatever it looks like.
   {"ReadEntryLooksLikeOption", Setup::kProduction, {"-r", "-h"}, "error: invalid entry name: -h\n", 1},
   {"ReadAttachedEntry", Setup::kProduction, {"-rvariant"}, "1234567\n", 0},
   {"ReadIgnoresExtraArguments", Setup::kProduction, {"-r", "variant", "extsrn", "1"}, "1234567\n", 0},
   {"ReadIgnoresFurtherOptions", Setup::kProduction, {"-r", "variant", "-h"}, "1234567\n", 0},
};

INSTANTIATE_TEST_SUITE_P(, CliOptionsStartup, ::testing::ValuesIn(kStartupCases),
                         [](const ::testing::TestParamInfo<StartupCase> & info) { return info.param.name; });

// The value of -w is the first argument the option and its entry left over,
// whether the entry is attached or separate; anything after it is ignored.
TEST(CliOptionsWrite, ValueIsFirstArgumentLeftOver)
{
   const EepromImage expected = production_image().put_u8(258U, 1U).seal(3U);
   const std::vector<std::vector<std::string>> forms = {
      {"-w", "udreqdf", "1"},
      {"-wudreqdf", "1"},
      {"-w", "udreqdf", "1", "0"},
      {"-wudreqdf", "1", "-r", "variant"},
   };
   for (const std::vector<std::string> & args : forms)
   {
      SCOPED_TRACE(::testing::PrintToString(args));
      Sandbox box;
      box.set_eeprom(production_image());
      box.set_lock("unlocked\n");

      const RunResult r = box.run(args);
      expect_run(r, "", 0);
      EXPECT_EQ(box.eeprom(), expected.bytes);
   }
}

// Output that cannot be written is no success: scripts act on what the tool
// prints. A command that prints nothing keeps its status. With standard
// output closed the tool does nothing at all and exits 1: its report can
// reach nobody, and whatever it opened would take descriptor 1 and receive
// it (the EEPROM file, say).
struct FullOutputCase
{
   const char * name;
   std::vector<std::string> args;
   int status;   // into /dev/full
   bool writes;  // changes the EEPROM when its output is lost
};

void PrintTo(const FullOutputCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliFullOutput : public ::testing::TestWithParam<FullOutputCase>
{
};

// TABLE_IDENT's checksum broken, so that the repair writes.
EepromImage damaged_image()
{
   return production_image().break_crc(kListTableIdent);
}

TEST_P(CliFullOutput, StatusTellsTheLostOutput)
{
   const FullOutputCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(damaged_image());
   box.set_lock("locked\n");
   RunOptions options;
   options.stdout_path = "/dev/full";

   expect_run(box.run(c.args, options), "", c.status);
   EXPECT_EQ(box.eeprom() != damaged_image().bytes, c.writes);
   EXPECT_EQ(box.lock(), "locked\n");
}

TEST_P(CliFullOutput, ClosedOutputDoesNothing)
{
   const FullOutputCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(damaged_image());
   box.set_lock("locked\n");
   RunOptions options;
   options.prefix = {"sh", "-c", "exec \"$@\" >&-", "sh"};

   expect_run(box.run(c.args, options), "", 1);
   EXPECT_TRUE(same_bytes(box.eeprom(), damaged_image().bytes));
   EXPECT_EQ(box.lock(), "locked\n");
}

const FullOutputCase kFullOutputCases[] = {
   {"Usage", {}, 1, false},
   {"Help", {"-h"}, 1, false},
   {"Version", {"-v"}, 1, false},
   {"ReadEntry", {"-r", "variant"}, 1, false},
   {"ReadRecord", {"-r", "system"}, 1, false},
   {"ReadBroken", {"-r", "type"}, 1, false},
   {"Repair", {"-f", "all"}, 1, true},
   {"ErrorText", {"-r", "bogus"}, 1, false},
   {"ReadOnlyEntry", {"-w", "variant", "1"}, 1, false},
   {"OutOfRange", {"-w", "udreqdf", "256"}, 1, false},
   {"SilentWrite", {"-w", "udreqdf", "1"}, 0, true},
   {"SilentClear", {"-w", "udstat", "0"}, 0, true},
};

INSTANTIATE_TEST_SUITE_P(, CliFullOutput, ::testing::ValuesIn(kFullOutputCases),
                         [](const ::testing::TestParamInfo<FullOutputCase> & info) { return info.param.name; });
}  // namespace
