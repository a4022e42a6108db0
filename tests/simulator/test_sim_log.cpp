// The log's line format, which scripts match: one line per call, the
// outcome's name, and a count only when a call moved part of its bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "sim_log.h"

namespace
{
using zel_sim::File;
using zel_sim::LogEntry;
using zel_sim::Op;

struct LineCase
{
   const char * name;
   LogEntry entry;
   const char * line;
};

void PrintTo(const LineCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimLogLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(SimLogLine, Formats)
{
   EXPECT_EQ(zel_sim::format_line(GetParam().entry), GetParam().line);
}

// An EEPROM entry carries no data text; dropped is false unless asked for.
LogEntry eeprom(Op op, uint64_t offset, size_t length, int error, size_t count, bool dropped = false)
{
   return LogEntry{File::kEeprom, op, offset, length, {}, error, count, dropped};
}

// The length and data come from the word; the count is the word's size only when it is taken, else
// 0.
LogEntry lock_write(const std::string & word, int error)
{
   return LogEntry{File::kLock, Op::kWrite, 0U, word.size(), word, error, error == 0 ? word.size() : 0U};
}

// A count follows the outcome only when fewer bytes moved than were asked: 14 of 32 here, or 5
// before a power cut. A dropped write shows none. Lock data is escaped: newline as \n, and space,
// backslash and tab as \x20, \x5C and \x09. Long data is cut short and ended with "...", and empty
// data is shown as "".
const LineCase kLineCases[] = {
   {"Read", eeprom(Op::kRead, 0U, 32U, 0, 32U), "eeprom read 0 32 ok"},
   {"ShortReadAtEnd", eeprom(Op::kRead, 440U, 32U, 0, 14U), "eeprom read 440 32 ok 14"},
   {"ReadPastEnd", eeprom(Op::kRead, 454U, 32U, 0, 0U), "eeprom read 454 32 ok 0"},
   {"ReadFault", eeprom(Op::kRead, 62U, 1U, EIO, 0U), "eeprom read 62 1 EIO"},
   {"Write", eeprom(Op::kWrite, 258U, 1U, 0, 1U), "eeprom write 258 1 ok"},
   {"Dropped", eeprom(Op::kWrite, 258U, 1U, 0, 1U, true), "eeprom write 258 1 dropped"},
   {"Refused", eeprom(Op::kWrite, 258U, 1U, EROFS, 0U), "eeprom write 258 1 EROFS"},
   {"PastEnd", eeprom(Op::kWrite, 454U, 2U, EFBIG, 0U), "eeprom write 454 2 EFBIG"},
   {"ShortWriteAtEnd", eeprom(Op::kWrite, 450U, 8U, 0, 4U), "eeprom write 450 8 ok 4"},
   {"PowerCutMidWrite", eeprom(Op::kWrite, 100U, 32U, EIO, 5U), "eeprom write 100 32 EIO 5"},
   {"LockRead", LogEntry{File::kLock, Op::kRead, 0U, 4096U, {}, 0, 7U}, "lock read 0 4096 ok 7"},
   {"Lift", lock_write("vmkd", 0), "lock write vmkd ok"},
   {"Restore", lock_write("lock", 0), "lock write lock ok"},
   {"EchoedWord", lock_write("vmkd\n", 0), "lock write vmkd\\n ok"},
   {"RefusedWord", lock_write("un lock\\\t", EINVAL), "lock write un\\x20lock\\x5C\\x09 EINVAL"},
   {"LongData", lock_write(std::string(40U, 'x'), EINVAL), "lock write xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... EINVAL"},
   {"NoData", lock_write("", EINVAL), "lock write \"\" EINVAL"},
};

INSTANTIATE_TEST_SUITE_P(SimLog, SimLogLine, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase> & info) { return std::string(info.param.name); });
}  // namespace
