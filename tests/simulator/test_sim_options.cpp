// The simulator's command line: what each option sets, and which arguments
// are refused (the program then prints the reason and exits 1).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim_options.h"

namespace
{
using zel_sim::SimOptions;
using zel_sim::WpMode;

// An empty result means the arguments were taken; a refusal returns the reason instead. Without
// options, the device starts locked, drops protected writes and has no cut, since cut_after is
// left empty.
TEST(SimOptions, DefaultsAreALockedChipThatDropsWrites)
{
   SimOptions options;
   ASSERT_FALSE(zel_sim::parse_options({"img", "mnt"}, options));
   EXPECT_TRUE(options.start_locked);
   EXPECT_EQ(options.wp, WpMode::kDrop);
   EXPECT_FALSE(options.stuck_wp);
   EXPECT_FALSE(options.read_only);
   EXPECT_FALSE(options.read_only_mount);
   EXPECT_FALSE(options.daemon);
   EXPECT_TRUE(options.fail_reads.empty());
   EXPECT_TRUE(options.fail_writes.empty());
   EXPECT_FALSE(options.cut_after);
   EXPECT_EQ(options.delay_ms, 0U);
   EXPECT_EQ(options.log_path, "");
   EXPECT_EQ(options.image, "img");
   EXPECT_EQ(options.mountpoint, "mnt");
}

// Values are accepted both as a following argument and after "=". Repeated list options append in
// the order given, for example fail-read 3 then 16. After "--", "-mnt" is taken as the mountpoint,
// not as an option.
TEST(SimOptions, EveryOptionInBothSpellings)
{
   SimOptions options;
   ASSERT_FALSE(zel_sim::parse_options({"--lock",
                                        "unlocked",
                                        "--wp=refuse",
                                        "--stuck-wp",
                                        "--read-only",
                                        "--read-only-mount",
                                        "--fail-read",
                                        "3",
                                        "--fail-read=16",
                                        "--fail-write",
                                        "2",
                                        "--drop-write=4",
                                        "--drop-write",
                                        "6",
                                        "--fail-close=3",
                                        "--cut-after=0",
                                        "--delay-ms",
                                        "25",
                                        "--log=dev.log",
                                        "--refuse-word",
                                        "lock",
                                        "--refuse-word=vmkd",
                                        "--lock-delay-ms=7",
                                        "--daemon",
                                        "img",
                                        "--",
                                        "-mnt"},
                                       options));
   EXPECT_EQ(options.refused_words, (std::vector<std::string>{"lock", "vmkd"}));
   EXPECT_EQ(options.lock_delay_ms, 7U);
   EXPECT_FALSE(options.start_locked);
   EXPECT_EQ(options.wp, WpMode::kRefuse);
   EXPECT_TRUE(options.stuck_wp);
   EXPECT_TRUE(options.read_only);
   EXPECT_TRUE(options.read_only_mount);
   EXPECT_TRUE(options.daemon);
   EXPECT_EQ(options.fail_reads, (std::vector<uint64_t>{3U, 16U}));
   EXPECT_EQ(options.fail_writes, (std::vector<uint64_t>{2U}));
   EXPECT_EQ(options.drop_writes, (std::vector<uint64_t>{4U, 6U}));
   EXPECT_EQ(options.fail_closes, (std::vector<uint64_t>{3U}));
   ASSERT_TRUE(options.cut_after);
   // A cut of 0 is set, not absent: every write fails.
   EXPECT_EQ(*options.cut_after, 0U);
   EXPECT_EQ(options.delay_ms, 25U);
   EXPECT_EQ(options.log_path, "dev.log");
   EXPECT_EQ(options.image, "img");
   EXPECT_EQ(options.mountpoint, "-mnt");
}

// The ends of each number's range: the first call, the documented longest
// delay, the largest byte count.
TEST(SimOptions, AcceptsTheLimitsOfEachNumber)
{
   // 1 is the first call, 600000 ms is ten minutes, and 18446744073709551615 is the largest 64-bit
   // value.
   SimOptions options;
   ASSERT_FALSE(zel_sim::parse_options({"--fail-read", "1", "--fail-write", "1", "--delay-ms", "600000", "--cut-after",
                                        "18446744073709551615", "img", "mnt"},
                                       options));
   EXPECT_EQ(options.fail_reads, (std::vector<uint64_t>{1U}));
   EXPECT_EQ(options.fail_writes, (std::vector<uint64_t>{1U}));
   EXPECT_EQ(options.delay_ms, 600000U);
   ASSERT_TRUE(options.cut_after);
   EXPECT_EQ(*options.cut_after, 18446744073709551615U);
}

// --help is accepted with no operands, so the operand count is not enforced when it is given.
TEST(SimOptions, HelpNeedsNoOperands)
{
   SimOptions options;
   EXPECT_FALSE(zel_sim::parse_options({"--help"}, options));
   EXPECT_TRUE(options.help);
}

struct RefusedCase
{
   const char * name;
   std::vector<std::string> args;
   const char * reason;
};

void PrintTo(const RefusedCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimOptionsRefused : public testing::TestWithParam<RefusedCase>
{
};

// A reason must be given and must match word for word.
TEST_P(SimOptionsRefused, NamesTheReason)
{
   SimOptions options;
   const std::optional<std::string> reason = zel_sim::parse_options(GetParam().args, options);
   ASSERT_TRUE(reason);
   EXPECT_EQ(*reason, GetParam().reason);
}

// A value is quoted as it was given, so an empty one reads ''. Hexadecimal and signed forms are
// refused. 600001 is one above the delay limit, and 18446744073709551616 is one past the 64-bit
// range. An unknown option given a value is named without its value. A missing value is reported
// even when the option comes after the operands.
const RefusedCase kRefusedCases[] = {
   {"NoOperands", {}, "expected IMAGE and MOUNTPOINT, got 0 operand(s)"},
   {"OneOperand", {"img"}, "expected IMAGE and MOUNTPOINT, got 1 operand(s)"},
   {"ThreeOperands", {"img", "mnt", "more"}, "expected IMAGE and MOUNTPOINT, got 3 operand(s)"},
   {"UnknownOption", {"--lok", "locked", "img", "mnt"}, "unknown option --lok"},
   {"ShortOption", {"-l", "img", "mnt"}, "unknown option -l"},
   {"MissingValue", {"img", "mnt", "--delay-ms"}, "option --delay-ms needs a value"},
   {"LockWord", {"--lock", "LOCKED", "img", "mnt"}, "invalid value for --lock: 'LOCKED'"},
   {"WpMode", {"--wp=ignore", "img", "mnt"}, "invalid value for --wp: 'ignore'"},
   // Calls count from 1: a zeroth call would never come.
   {"FailReadZero", {"--fail-read", "0", "img", "mnt"}, "invalid value for --fail-read: '0'"},
   {"FailWriteZero", {"--fail-write=0", "img", "mnt"}, "invalid value for --fail-write: '0'"},
   {"FailWriteNegative", {"--fail-write", "-1", "img", "mnt"}, "invalid value for --fail-write: '-1'"},
   {"DropWriteZero", {"--drop-write", "0", "img", "mnt"}, "invalid value for --drop-write: '0'"},
   {"FailCloseZero", {"--fail-close", "0", "img", "mnt"}, "invalid value for --fail-close: '0'"},
   {"CutAfterHex", {"--cut-after", "0x10", "img", "mnt"}, "invalid value for --cut-after: '0x10'"},
   {"CutAfterEmpty", {"--cut-after=", "img", "mnt"}, "invalid value for --cut-after: ''"},
   {"CutAfterBeyond64Bits",
    {"--cut-after", "18446744073709551616", "img", "mnt"},
    "invalid value for --cut-after: '18446744073709551616'"},
   {"DelayBeyondTenMinutes", {"--delay-ms", "600001", "img", "mnt"}, "invalid value for --delay-ms: '600001'"},
   {"LockDelayBeyondTenMinutes",
    {"--lock-delay-ms", "600001", "img", "mnt"},
    "invalid value for --lock-delay-ms: '600001'"},
   // Only the switch's two words can be refused.
   {"RefuseOtherWord", {"--refuse-word", "locked", "img", "mnt"}, "invalid value for --refuse-word: 'locked'"},
   {"LogEmpty", {"--log=", "img", "mnt"}, "invalid value for --log: ''"},
   // A switch given a value is known: the value is what is wrong.
   {"FlagWithValue", {"--stuck-wp=1", "img", "mnt"}, "option --stuck-wp takes no value"},
   {"DaemonWithValue", {"--daemon=1", "img", "mnt"}, "option --daemon takes no value"},
   {"DaemonWithEmptyValue", {"--daemon=", "img", "mnt"}, "option --daemon takes no value"},
   {"UnknownOptionWithValue", {"--demon=1", "img", "mnt"}, "unknown option --demon"},
};

// Each refused case is reported by its name.
INSTANTIATE_TEST_SUITE_P(SimOptions, SimOptionsRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> & info) { return std::string(info.param.name); });
}  // namespace
