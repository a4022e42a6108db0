// The configuration as the tool uses it: both paths are looked up before any
// command runs, either failure ends the run with exactly one message and
// status 1, and a usable file lets a read through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "cli_harness.h"

namespace
{
// "{E}" and "{L}" in a configuration text stand for the sandbox's EEPROM and
// lock file paths.
std::string expand(std::string text, const Sandbox & box)
{
   const std::pair<std::string, std::string> fields[] = {{"{E}", box.dir.path(kEepromFile)},
                                                         {"{L}", box.dir.path(kLockFile)}};
   for (const auto & [field, value] : fields)
   {
      for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
      {
         text.replace(at, field.size(), value);
      }
   }
   return text;
}

struct ConfigCase
{
   const char * name;
   std::optional<std::string> config;  // none: no configuration file
   std::string output;
   int status;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const ConfigCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliConfig : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(CliConfig, ReadVariant)
{
   const ConfigCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   if (!c.config)
   {
      std::filesystem::remove(box.dir.path(kConfigFile));
   }
   else
   {
      box.set_config(expand(*c.config, box));
   }

   const RunResult r = box.run({"-r", "variant"});
   expect_run(r, c.output, c.status);
   EXPECT_EQ(box.eeprom(), production_image().bytes);
}

const std::string kVariant = "1234567\n";
const std::string kSyntaxError = "error: syntax error in config file\n";
const std::string kLongLine(600, 'x');

const ConfigCase kConfigCases[] = {
   {"MissingFile", std::nullopt, "error: could not open config file zel_eep.conf\n", 1},
   {"EmptyFile", "", "error: entry eeprom_file not found in config file\n", 1},
   {"EepromKeyMissing", "lock_file = {L}\n", "error: entry eeprom_file not found in config file\n", 1},
   // A read needs no lock file, but the key is still required.
   {"LockKeyMissing", "eeprom_file = {E}\n", "error: entry lock_file not found in config file\n", 1},
   {"EepromKeyWithoutEquals", "eeprom_file {E}\nlock_file = {L}\n", kSyntaxError, 1},
   {"LockKeyWithoutEquals", "eeprom_file = {E}\nlock_file {L}\n", kSyntaxError, 1},
   {"KeysInOrder", "eeprom_file = {E}\nlock_file = {L}\n", kVariant, 0},
   {"KeysReversed", "lock_file={L}\neeprom_file={E}\n", kVariant, 0},
   {"BlanksAroundKeyEqualsAndValue", " \teeprom_file \t= \t{E} \t\r\n\tlock_file  =  {L}  \n", kVariant, 0},
   {"LastLineWithoutNewline", "lock_file = {L}\neeprom_file = {E}", kVariant, 0},
   {"BlankAndOverLongLinesSkipped", "\n   \n\t\n" + kLongLine + "\neeprom_file = {E}\n\nlock_file = {L}\n", kVariant,
    0},
   // An empty path passes the reader; the EEPROM start-up rejects it.
   {"EmptyEepromPath", "eeprom_file =\nlock_file = {L}\n", "error: could not init eeprom access\n", 1},
   {"EepromPathMissingFile", "eeprom_file = {E}.old\nlock_file = {L}\n", "error: could not init eeprom access\n", 1},
};

INSTANTIATE_TEST_SUITE_P(, CliConfig, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase> & info) { return info.param.name; });
}  // namespace

namespace
{
// ZEL_EEP_CONF names the configuration for one call; unset or empty, the
// built-in path counts.
struct ConfPathCase
{
   const char * name;
   std::vector<std::string> environment;
   bool builtin_present;  // the built-in zel_eep.conf exists
   std::string output;
   int status;
};

const ConfPathCase kConfPathCases[] = {
   {"VariableNamesOtherFile", {"ZEL_EEP_CONF=other.conf"}, false, "1234567\n", 0},
   {"VariableWinsOverBuiltIn", {"ZEL_EEP_CONF=other.conf"}, true, "1234567\n", 0},
   {"EmptyVariableMeansBuiltIn", {"ZEL_EEP_CONF="}, true, "7654321\n", 0},
   {"VariableNamesMissingFile",
    {"ZEL_EEP_CONF=gone/zel.conf"},
    true,
    "error: could not open config file gone/zel.conf\n",
    1},
};

void PrintTo(const ConfPathCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliConfPath : public ::testing::TestWithParam<ConfPathCase>
{
};

TEST_P(CliConfPath, ReadVariant)
{
   const ConfPathCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   EepromImage other = production_image();
   other.put_le32(68U, 7654321U).seal(kListSystem);  // the variant
   box.dir.write("other.bin", other.bytes);
   // other.conf names the production image, the built-in one the other.
   box.dir.write("other.conf", box.config_for(box.dir.path(kEepromFile), box.dir.path(kLockFile)));
   if (c.builtin_present)
   {
      box.set_config(box.config_for(box.dir.path("other.bin"), box.dir.path(kLockFile)));
   }
   else
   {
      std::filesystem::remove(box.dir.path(kConfigFile));
   }
   RunOptions options;
   options.environment = c.environment;
   expect_run(box.run({"-r", "variant"}, options), c.output, c.status);
}

INSTANTIATE_TEST_SUITE_P(, CliConfPath, ::testing::ValuesIn(kConfPathCases),
                         [](const ::testing::TestParamInfo<ConfPathCase> & info) { return info.param.name; });

// A path longer than the tool's buffer is refused, not cut: the file that
// its first 255 characters name is left alone, and so is the lock file.
struct LongPathCase
{
   const char * name;
   const char * key;
   size_t length;
};

const LongPathCase kLongPathCases[] = {
   {"EepromPathOf256", "eeprom_file", 256U},
   {"EepromPathOf300", "eeprom_file", 300U},
   {"LockPathOf256", "lock_file", 256U},
};

void PrintTo(const LongPathCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliLongPath : public ::testing::TestWithParam<LongPathCase>
{
};

TEST_P(CliLongPath, WriteRefused)
{
   const LongPathCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked");
   // A file whose path has exactly 255 characters, in directories of
   // at most 100-character names.
   std::string prefix = box.dir.path("");
   while (prefix.size() < 255U - 101U)
   {
      prefix += std::string(std::min<size_t>(100U, 255U - 101U - prefix.size()), 'd') + "/";
      std::filesystem::create_directory(prefix);
   }
   prefix += std::string(255U - prefix.size(), 'f');
   const bool eeprom = std::string(c.key) == "eeprom_file";
   const std::vector<uint8_t> original =
      eeprom ? production_image().bytes : std::vector<uint8_t>{'l', 'o', 'c', 'k', 'e', 'd'};
   {
      std::FILE * const file = std::fopen(prefix.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fwrite(original.data(), 1U, original.size(), file), original.size());
      ASSERT_EQ(std::fclose(file), 0);
   }
   const std::string value = prefix + std::string(c.length - 255U, 'x');
   box.set_config(eeprom ? box.config_for(value, box.dir.path(kLockFile))
                         : box.config_for(box.dir.path(kEepromFile), value));

   expect_run(box.run({"-w", "udreqdf", "77"}),
              "error: entry " + std::string(c.key) + " in config file longer than 255 characters\n", 1);
   std::ifstream in(prefix, std::ios::binary);
   EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), original);
   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EXPECT_EQ(box.lock(), "locked");
}

INSTANTIATE_TEST_SUITE_P(, CliLongPath, ::testing::ValuesIn(kLongPathCases),
                         [](const ::testing::TestParamInfo<LongPathCase> & info) { return info.param.name; });
}  // namespace

namespace
{
// A long comment whose tail reads like a setting, and long blanks before the
// real key: the write reaches the configured file and no other.
TEST(CliConfigLines, LongLinesNeverNameAnotherFile)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.dir.write("other.bin", production_image().bytes);
   box.set_lock("unlocked");
   const std::string other = box.dir.path("other.bin");
   box.set_config("#" + std::string(510U, ' ') + "eeprom_file = " + other + "\n" + std::string(483U, ' ') +
                  "eeprom_file = " + box.dir.path(kEepromFile) + "\n" + std::string(2000U, '#') +
                  "lock_file = " + other + "\nlock_file = " + box.dir.path(kLockFile) + "\n");

   expect_run(box.run({"-w", "udreqdf", "1"}), "", 0);
   expect_run(box.run({"-r", "udreqdf"}), "1\n", 0);
   EXPECT_EQ(box.dir.read_bytes("other.bin"), production_image().bytes);
   EXPECT_EQ(box.lock(), "unlocked");
}
}  // namespace

namespace
{
// Only a regular file of a sane size is a configuration: a device, a FIFO
// or a directory is refused at once (a FIFO is never waited on, /dev/zero
// never read for ever), and so is a file far larger than any real one.
TEST(CliConfigFile, WrongKindOrSizeIsRefusedAtOnce)
{
   Sandbox box;
   box.set_eeprom(production_image());
   ASSERT_EQ(mkfifo(box.dir.path("fifo").c_str(), 0600), 0);
   box.dir.make_dir("conf.d");
   // The keys after more than a mebibyte of comment lines.
   std::string huge;
   while (huge.size() <= 1048576U)
   {
      huge += "# " + std::string(1000U, 'x') + "\n";
   }
   box.dir.write("huge.conf", expand(huge + "eeprom_file = {E}\nlock_file = {L}\n", box));
   const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "is not a regular file"},
      {box.dir.path("fifo"), "is not a regular file"},
      {box.dir.path("conf.d"), "is not a regular file"},
      {box.dir.path("huge.conf"), "larger than 1048576 bytes"},
   };
   for (const auto & [path, reason] : cases)
   {
      SCOPED_TRACE(path);
      RunOptions options;
      options.environment = {"ZEL_EEP_CONF=" + path};
      expect_run(box.run({"-r", "udreqdf"}, options), "error: config file " + path + " " + reason + "\n", 1);
   }
}
}  // namespace
