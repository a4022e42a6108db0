// String trimming and the configuration look-up, including what the look-up
// prints on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

#include "temp_dir.h"
#include "tool.h"
#include "zel_types.h"

namespace
{
struct TrimCase
{
   const char * name;
   std::string text;
   size_t kept;  // characters left before the NULs written from the end
   size_t skip;  // offset of the returned pointer
};

const TrimCase kTrimCases[] = {
   {"Empty", "", 0U, 0U},
   {"NothingToTrim", "abc", 3U, 0U},
   {"SingleCharacter", "x", 1U, 0U},
   {"SingleBlank", " ", 0U, 0U},
   {"BlanksOnly", "  \t \t", 0U, 0U},
   {"LineEndsOnly", "\r\n\n", 0U, 0U},
   {"TrailingSpace", "abc ", 3U, 0U},
   {"TrailingTabCrLf", "abc\t \r\n", 3U, 0U},
   {"LeadingSpacesAndTabs", " \t abc", 6U, 3U},
   {"BothEnds", " \t a b \t\n", 6U, 3U},
   {"InnerBlanksKept", "a \tb\r\nc", 7U, 0U},
   {"LeadingLineFeedNotSkipped", "\nabc", 4U, 0U},
   {"LeadingCarriageReturnNotSkipped", "\r abc", 5U, 0U},
   {"BlankThenLineFeed", " \nabc", 5U, 1U},
};

void PrintTo(const TrimCase & c, std::ostream * os)
{
   *os << c.name;
}

class StrTrim : public ::testing::TestWithParam<TrimCase>
{
};

// The text sits behind blanks in a larger buffer: trimming a text of blanks
// alone must stop at its first character and leave the bytes before it alone.
TEST_P(StrTrim, TrimsInPlace)
{
   const TrimCase & c = GetParam();
   const std::string guard = "  ";
   std::string buffer = guard + c.text;
   buffer.push_back('\0');
   buffer.push_back('#');

   char * const text = buffer.data() + guard.size();
   char * const result = m_str_trim(text);

   EXPECT_EQ(result, text + c.skip);
   const std::string expected_buffer =
      guard + c.text.substr(0U, c.kept) + std::string(c.text.size() - c.kept, '\0') + std::string("\0#", 2U);
   EXPECT_EQ(buffer, expected_buffer);
   EXPECT_STREQ(result, c.text.substr(c.skip, c.kept - c.skip).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, StrTrim, ::testing::ValuesIn(kTrimCases),
                         [](const ::testing::TestParamInfo<TrimCase> & info) { return std::string(info.param.name); });

// Runs the look-up with standard output sent to a temporary file.
struct LookUp
{
   int32_t result;
   std::string printed;
};

// The access layer's message lines, as the tool prints them.
std::string printed_lines;
void capture_line(void *, const char * line)
{
   printed_lines += std::string(line) + "\n";
}

LookUp look_up(const char * key, char * destination)
{
   LookUp r{};
   printed_lines.clear();
   T_MessageSink sink;
   sink.pr_Line = &capture_line;
   r.result = m_get_config_entry(sink, key, destination);
   r.printed = printed_lines;
   return r;
}

struct ConfigCase
{
   const char * name;
   bool file_present;
   std::string content;
   const char * key;
   int32_t result;
   std::string value;  // destination text on success
   std::string printed;
};

const std::string kNotFoundEeprom = "error: entry eeprom_file not found in config file\n";
const std::string kSyntaxError = "error: syntax error in config file\n";
const std::string kTooLongEeprom = "error: entry eeprom_file in config file longer than 255 characters\n";

std::string value_text(size_t length)
{
   std::string text;
   for (size_t i = 0U; i < length; ++i)
   {
      text.push_back(static_cast<char>('a' + (i % 26U)));
   }
   return "/" + text.substr(1U);
}

const ConfigCase kConfigCases[] = {
   {"EepromFileAfterLockFile", true, "lock_file=/tmp/lock\n  eeprom_file =  /tmp/e2p  \n", "eeprom_file", C_NO_ERR,
    "/tmp/e2p", ""},
   {"LockFileBeforeEepromFile", true, "lock_file=/tmp/lock\n  eeprom_file =  /tmp/e2p  \n", "lock_file", C_NO_ERR,
    "/tmp/lock", ""},
   {"TabsAroundKeyAndEquals", true, "\teeprom_file\t=\t/dev/eeprom\t\n", "eeprom_file", C_NO_ERR, "/dev/eeprom", ""},
   {"BlanksInsideValueKept", true, "eeprom_file = /a b\t c \n", "eeprom_file", C_NO_ERR, "/a b\t c", ""},
   {"OnlyFirstEqualsSeparates", true, "eeprom_file = = /x\n", "eeprom_file", C_NO_ERR, "= /x", ""},
   {"HashLineSkipped", true, "#eeprom_file = /x\neeprom_file = /real\n", "eeprom_file", C_NO_ERR, "/real", ""},
   {"FirstMatchingLineDecides", true, "eeprom_file=/first\neeprom_file=/second\n", "eeprom_file", C_NO_ERR, "/first",
    ""},
   {"BlankLinesSkipped", true, "\n   \t  \n\t\r\neeprom_file=/e\n", "eeprom_file", C_NO_ERR, "/e", ""},
   {"CrLfLineEnds", true, "lock_file = /l\r\neeprom_file = /e\r\n", "eeprom_file", C_NO_ERR, "/e", ""},
   {"LastLineWithoutLineEnd", true, "lock_file=/l\neeprom_file=/e", "eeprom_file", C_NO_ERR, "/e", ""},
   {"EmptyValueAccepted", true, "eeprom_file =\n", "eeprom_file", C_NO_ERR, "", ""},
   {"ValueOf255Kept", true, "eeprom_file=" + value_text(255U) + "\n", "eeprom_file", C_NO_ERR, value_text(255U), ""},
   // A cut path would name another file: a value that does not fit is an
   // error, whatever follows it.
   {"ValueOf256Refused", true, "eeprom_file=" + value_text(256U) + "\n", "eeprom_file", C_CONFIG, "", kTooLongEeprom},
   {"ValueOf300Refused", true, "eeprom_file = " + value_text(300U) + " \n", "eeprom_file", C_CONFIG, "",
    kTooLongEeprom},
   // A line is read whole however long it is: no tail of a long line is
   // ever taken for a line of its own.
   {"TailOfLongLineIsNoLine", true, std::string(511U, 'x') + "eeprom_file=/p\n", "eeprom_file", C_CONFIG, "",
    kNotFoundEeprom},
   {"TailOfLongCommentIsNoSetting", true, "#" + std::string(510U, ' ') + "eeprom_file = /other\neeprom_file = /real\n",
    "eeprom_file", C_NO_ERR, "/real", ""},
   {"TailOf2000CharacterCommentIsNoSetting", true,
    "#" + std::string(1998U, '#') + "eeprom_file = /other\neeprom_file = /real\n", "eeprom_file", C_NO_ERR, "/real",
    ""},
   {"KeyInsideSecondPieceOfLongLine", true, std::string(600U, 'x') + "eeprom_file=/p\n", "eeprom_file", C_CONFIG, "",
    kNotFoundEeprom},
   {"LongLeadingBlanksSkipped", true, std::string(483U, ' ') + "eeprom_file = /other.bin2\n", "eeprom_file", C_NO_ERR,
    "/other.bin2", ""},
   {"LongLeadingTabsSkipped", true, std::string(2000U, '\t') + "eeprom_file = /p\n", "eeprom_file", C_NO_ERR, "/p", ""},
   {"LongBlanksAroundEqualsSkipped", true,
    "eeprom_file" + std::string(600U, ' ') + "=" + std::string(600U, '\t') + "/p\n", "eeprom_file", C_NO_ERR, "/p", ""},
   {"LongTrailingBlanksDropped", true, "eeprom_file = " + value_text(255U) + std::string(1000U, ' ') + "\r\n",
    "eeprom_file", C_NO_ERR, value_text(255U), ""},
   // A NUL ends the value, as it ends a C string; blanks before it go.
   {"NulEndsTheValue", true, std::string("eeprom_file = /a \0 b\n", 21U), "eeprom_file", C_NO_ERR, "/a", ""},
   {"ValueOf2000Refused", true, "eeprom_file = " + value_text(2000U) + "\n", "eeprom_file", C_CONFIG, "",
    kTooLongEeprom},
   {"BlanksPastTheLimitThenMoreRefused", true, "eeprom_file = " + value_text(250U) + std::string(10U, ' ') + "x\n",
    "eeprom_file", C_CONFIG, "", kTooLongEeprom},
   // The file is read in blocks of 4096 bytes: a key and a value cut by a
   // block's end are read on from the next block.
   {"KeyAcrossBlockEnd", true, "#" + std::string(4100U, '-') + "\n" + std::string(4084U, ' ') + "eeprom_file = /p\n",
    "eeprom_file", C_NO_ERR, "/p", ""},
   {"ValueAcrossBlockEnd", true, std::string(3984U, ' ') + "eeprom_file=" + value_text(200U) + "\n", "eeprom_file",
    C_NO_ERR, value_text(200U), ""},
   {"LineOf512Then511", true, "#" + std::string(511U, '-') + "\n" + std::string(500U, ' ') + "eeprom_file=/p\n",
    "eeprom_file", C_NO_ERR, "/p", ""},
   {"LongerKeyIsSyntaxError", true, "eeprom_file_old = /x\neeprom_file = /real\n", "eeprom_file", C_CONFIG, "",
    kSyntaxError},
   {"KeyAloneIsSyntaxError", true, "eeprom_file\n", "eeprom_file", C_CONFIG, "", kSyntaxError},
   {"KeyWithoutEqualsIsSyntaxError", true, "eeprom_file /x\neeprom_file=/real\n", "eeprom_file", C_CONFIG, "",
    kSyntaxError},
   {"KeyAbsent", true, "lock_file=/l\n", "eeprom_file", C_CONFIG, "", kNotFoundEeprom},
   {"KeyComparedCaseSensitively", true, "EEPROM_FILE=/x\n", "eeprom_file", C_CONFIG, "", kNotFoundEeprom},
   {"EmptyFile", true, "", "lock_file", C_CONFIG, "", "error: entry lock_file not found in config file\n"},
   {"FileMissing", false, "", "eeprom_file", C_CONFIG, "", "error: could not open config file zel_eep.conf\n"},
};

void PrintTo(const ConfigCase & c, std::ostream * os)
{
   *os << c.name;
}

class ConfigEntry : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(ConfigEntry, LooksUpKey)
{
   const ConfigCase & c = GetParam();
   TempDir dir;
   if (c.file_present)
   {
      dir.write("zel_eep.conf", c.content);
   }
   ScopedChdir in_dir(dir.path());

   // Larger than the 256 characters the look-up may fill, to see its limit.
   char destination[300];
   std::memset(destination, 'Z', sizeof(destination));
   const LookUp r = look_up(c.key, destination);

   EXPECT_EQ(r.result, c.result);
   EXPECT_EQ(r.printed, c.printed);
   if (c.result == C_NO_ERR)
   {
      EXPECT_EQ(std::string(destination, c.value.size()), c.value);
      EXPECT_EQ(std::string(destination + c.value.size(), 256U - c.value.size()),
                std::string(256U - c.value.size(), '\0'));
      EXPECT_EQ(std::string(destination + 256, 44U), std::string(44U, 'Z'));
   }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigEntry, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase> & info)
                         { return std::string(info.param.name); });
}  // namespace
