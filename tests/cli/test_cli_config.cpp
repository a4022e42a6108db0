// The configuration as the tool uses it: both paths are looked up before any
// command runs, either failure ends the run with exactly one message and
// status 1, and a usable file lets a read through.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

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
