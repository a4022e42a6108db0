// The simulated device's behaviour without FUSE: the lock words, the
// EEPROM's fixed size, what a write does while protected, and each injected
// fault, each with the log line it leaves. The EEPROM is a 16-byte image
// file whose bytes are A0 A1 ... AF.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sim_device.h"
#include "temp_dir.h"

namespace
{
using zel_sim::Device;
using zel_sim::Reply;
using zel_sim::SimOptions;
using zel_sim::WpMode;

// The EEPROM size handed to every Device here, so offset 16 is exactly the end. Every end-of-file
// case, every expected image and the 16-byte read after a power cut rest on this value.
constexpr size_t kSize = 16U;

// The starting image: byte i holds 0xA0 + i. Offset 14 therefore holds 0xAE, which is what
// ReadCrossingEnd expects back.
std::vector<uint8_t> pattern()
{
   std::vector<uint8_t> bytes(kSize);
   for (size_t i = 0U; i < kSize; ++i)
   {
      bytes[i] = static_cast<uint8_t>(0xA0U + i);
   }
   return bytes;
}

// The pattern with data stored at addresses.
std::vector<uint8_t> pattern_with(std::initializer_list<std::pair<size_t, std::string>> changes)
{
   std::vector<uint8_t> bytes = pattern();
   for (const auto & [address, data] : changes)
   {
      for (size_t i = 0U; i < data.size(); ++i)
      {
         // Changes are applied in list order, so a later pair overwrites an earlier one where they
         // overlap. at() throws instead of writing past the 16 bytes. For example, {{14, "ab"},
         // {0, "xy"}} gives x y A2 ... AD a b.
         bytes.at(address + i) = static_cast<uint8_t>(data[i]);
      }
   }
   return bytes;
}

// Shorthand for a single change.
std::vector<uint8_t> pattern_with(size_t address, const std::string & data)
{
   return pattern_with({{address, data}});
}

// A device on a fresh image file, with its log lines collected.
class Rig
{
 public:
   // Writes the pattern to a fresh file, opens it read-write and hands the descriptor with kSize
   // to the Device. The callback drops each line's last character, so collected entries compare
   // against expected strings that have no line end.
   explicit Rig(const SimOptions & options = {})
   {
      dir.write("image", pattern());
      m_fd = open(dir.path("image").c_str(), O_RDWR | O_CLOEXEC);
      device = std::make_unique<Device>(
         options, m_fd, kSize, [this](const std::string & line) { log.push_back(line.substr(0U, line.size() - 1U)); });
   }
   // Closes the descriptor the constructor opened; the result of close is not checked.
   ~Rig()
   {
      (void)close(m_fd);
   }
   // Copying is deleted because the log callback captures this; a copy would leave the device
   // appending to the original's log.
   Rig(const Rig &) = delete;
   Rig & operator=(const Rig &) = delete;

   // Passes the string's bytes and size straight through; the Reply carries the errno and the
   // count moved.
   Reply write(uint64_t offset, const std::string & data) const
   {
      return device->write_eeprom(data.data(), data.size(), offset);
   }
   // The bytes read, or the error's name; the reply in reply.
   std::string read(uint64_t offset, size_t length, Reply * reply = nullptr) const
   {
      // The buffer starts as '?' and is cut to the reported count. Only the bytes the device says
      // it read remain; a read past the end yields "" with no error.
      std::string buffer(length, '?');
      const Reply got = device->read_eeprom(buffer.data(), length, offset);
      if (reply != nullptr)
      {
         *reply = got;
      }
      buffer.resize(got.count);
      // On failure this returns the errno's name (for example "EIO"), so a test compares one
      // string whatever the outcome.
      return (got.error != 0) ? zel_sim::errno_name(got.error) : buffer;
   }
   // Only the errno is kept: 0 when the word is taken.
   int lock_word(const std::string & data, uint64_t offset = 0U) const
   {
      return device->write_lock(data.data(), data.size(), offset).error;
   }
   // 64 bytes is more than either lock text, so the default returns the whole text.
   std::string lock(uint64_t offset = 0U, size_t length = 64U) const
   {
      std::string buffer(length, '?');
      buffer.resize(device->read_lock(buffer.data(), length, offset).count);
      return buffer;
   }
   // Reads the file back from disk, so tests see what was really stored rather than what the
   // device reported.
   std::vector<uint8_t> image() const
   {
      return dir.read_bytes("image");
   }

   TempDir dir;
   std::unique_ptr<Device> device;
   std::vector<std::string> log;

 private:
   // Stays -1 until the constructor opens the image.
   int m_fd = -1;
};

// Options whose writes store at once; used by the size, fault and cut tests that are not about
// protection.
SimOptions unlocked()
{
   SimOptions options;
   options.start_locked = false;
   return options;
}

// ---------------------------------------------------------------------------
// The lock file: which data switch the protection, and what it reads after.

struct LockWrite
{
   uint64_t offset;
   std::string data;
   // The errno expected from this write, 0 when it is taken.
   int error;
};

// The writes are applied in order before the lock text and the protection state are checked.
struct LockCase
{
   const char * name;
   bool start_locked;
   std::vector<LockWrite> writes;
   const char * reads;  // the lock file's text afterwards
   bool protection_on;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const LockCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimLockWords : public testing::TestWithParam<LockCase>
{
};

// Each write's errno is checked on the way, so a refused word shows up at the write that was
// refused, not only in the final state.
TEST_P(SimLockWords, SwitchOnlyOnExactWords)
{
   const LockCase & c = GetParam();
   SimOptions options;
   options.start_locked = c.start_locked;
   const Rig rig(options);
   for (const LockWrite & w : c.writes)
   {
      EXPECT_EQ(rig.lock_word(w.data, w.offset), w.error) << "writing \"" << w.data << "\" at " << w.offset;
   }
   EXPECT_EQ(rig.lock(), c.reads);
   EXPECT_EQ(rig.device->protection_on(), c.protection_on);
}

// Only "vmkd" lifts protection and only "lock" restores it, each at offset 0 with at most one
// trailing "\n". Anything else is EINVAL and leaves the state as it was, even right after a lift.
// For example, "locked" (what the lock file itself reads) is refused.
const LockCase kLockCases[] = {
   {"StartsLocked", true, {}, "locked\n", true},
   {"StartsUnlocked", false, {}, "unlocked\n", false},
   {"Lift", true, {{0U, "vmkd", 0}}, "unlocked\n", false},
   {"LiftAndRestore", true, {{0U, "vmkd", 0}, {0U, "lock", 0}}, "locked\n", true},
   {"EchoedWords", true, {{0U, "vmkd\n", 0}, {0U, "lock\n", 0}, {0U, "vmkd\n", 0}}, "unlocked\n", false},
   {"RestoreWhenUnlockedAtStart", false, {{0U, "lock", 0}}, "locked\n", true},
   {"TwoLineEnds", true, {{0U, "vmkd\n\n", EINVAL}}, "locked\n", true},
   {"CarriageReturn", true, {{0U, "vmkd\r\n", EINVAL}}, "locked\n", true},
   {"Capitals", true, {{0U, "VMKD", EINVAL}}, "locked\n", true},
   {"Prefix", true, {{0U, "vmk", EINVAL}}, "locked\n", true},
   {"TrailingCharacter", true, {{0U, "vmkdx", EINVAL}}, "locked\n", true},
   {"ReadWordWrittenBack", false, {{0U, "locked", EINVAL}}, "unlocked\n", false},
   {"LeadingBlank", true, {{0U, " vmkd", EINVAL}}, "locked\n", true},
   {"NotAtStart", true, {{4U, "vmkd", EINVAL}}, "locked\n", true},
   {"RefusedAfterLiftChangesNothing", true, {{0U, "vmkd", 0}, {0U, "unlock", EINVAL}}, "unlocked\n", false},
};

// Each case is named from its name field, so the names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(SimLock, SimLockWords, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase> & info) { return std::string(info.param.name); });

// The lock file reads "locked\n". Offset 2 with length 3 gives "cke". Offset 7 is its length, so
// that read moves nothing and logs count 0. A refused word's newline is logged escaped as \n.
TEST(SimLock, ReadsFromAnyOffsetAndLogsEachCall)
{
   const Rig rig;
   EXPECT_EQ(rig.lock(2U, 3U), "cke");
   EXPECT_EQ(rig.lock(7U, 64U), "");
   EXPECT_EQ(rig.lock_word("vmkd"), 0);
   EXPECT_EQ(rig.lock_word("bad\n"), EINVAL);
   EXPECT_EQ(rig.log, (std::vector<std::string>{"lock read 2 3 ok", "lock read 7 64 ok 0", "lock write vmkd ok",
                                                "lock write bad\\n EINVAL"}));
}

// ---------------------------------------------------------------------------
// The EEPROM's fixed size.

struct SizeCase
{
   const char * name;
   bool write;
   uint64_t offset;
   std::string data;     // written, or (for reads) as many bytes asked for
   const char * result;  // reads: the bytes read or the error's name
   int error;            // writes
   size_t count;         // writes
   // The whole file expected afterwards.
   std::vector<uint8_t> image;
   // The one log line the call must leave; the test compares the whole log, so there must be no
   // other.
   const char * log;
};

void PrintTo(const SizeCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimEepromSize : public testing::TestWithParam<SizeCase>
{
};

// A single read or write on an unlocked device; the file contents and the complete log are checked
// afterwards.
TEST_P(SimEepromSize, KeepsItsSize)
{
   const SizeCase & c = GetParam();
   const Rig rig(unlocked());
   if (c.write)
   {
      const Reply reply = rig.write(c.offset, c.data);
      EXPECT_EQ(reply.error, c.error);
      EXPECT_EQ(reply.count, c.count);
   }
   else
   {
      EXPECT_EQ(rig.read(c.offset, c.data.size()), c.result);
   }
   EXPECT_EQ(rig.image(), c.image);
   EXPECT_EQ(rig.log, std::vector<std::string>{c.log});
}

// A read at 14 for 8 bytes returns AE AF and logs "ok 2". A write of "abcdef" at 13 stores only
// "abc" with count 3. A write at 16 or later is EFBIG and stores nothing, while a read there
// simply returns 0 bytes without an error.
const SizeCase kSizeCases[] = {
   {"ReadWithin", false, 2U, "1234", "\xA2\xA3\xA4\xA5", 0, 0U, pattern(), "eeprom read 2 4 ok"},
   {"ReadCrossingEnd", false, 14U, "12345678", "\xAE\xAF", 0, 0U, pattern(), "eeprom read 14 8 ok 2"},
   {"ReadAtEnd", false, 16U, "1234", "", 0, 0U, pattern(), "eeprom read 16 4 ok 0"},
   {"ReadPastEnd", false, 4096U, "1", "", 0, 0U, pattern(), "eeprom read 4096 1 ok 0"},
   {"WriteWithin", true, 3U, "ab", "", 0, 2U, pattern_with(3U, "ab"), "eeprom write 3 2 ok"},
   {"WriteCrossingEnd", true, 13U, "abcdef", "", 0, 3U, pattern_with(13U, "abc"), "eeprom write 13 6 ok 3"},
   {"WriteAtEnd", true, 16U, "a", "", EFBIG, 0U, pattern(), "eeprom write 16 1 EFBIG"},
   {"WritePastEnd", true, 1000U, "ab", "", EFBIG, 0U, pattern(), "eeprom write 1000 2 EFBIG"},
};

INSTANTIATE_TEST_SUITE_P(SimEeprom, SimEepromSize, testing::ValuesIn(kSizeCases),
                         [](const testing::TestParamInfo<SizeCase> & info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A write while the protection is on: dropped or refused, and a stuck
// protection line that ignores the switch.

struct ProtectionCase
{
   const char * name;
   bool start_locked;
   // Whether a protected write is dropped (reported as done) or refused.
   WpMode wp;
   // A protection line that stays on whatever the lock file reads.
   bool stuck;
   std::vector<std::string> words;  // written to the lock first
   uint64_t offset;
   int error;
   size_t count;
   // True when the first count bytes of "abcdef" must land at offset.
   bool stored;
   const char * lock;  // the lock file's text afterwards
   const char * log;   // the EEPROM write's line
};

void PrintTo(const ProtectionCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimProtection : public testing::TestWithParam<ProtectionCase>
{
};

// Every lock word given must be taken, since the case is about the write that follows. Only the
// last log line is compared, because the lock writes are logged too.
TEST_P(SimProtection, GuardsWrites)
{
   const ProtectionCase & c = GetParam();
   SimOptions options;
   options.start_locked = c.start_locked;
   options.wp = c.wp;
   options.stuck_wp = c.stuck;
   const Rig rig(options);
   for (const std::string & word : c.words)
   {
      ASSERT_EQ(rig.lock_word(word), 0);
   }
   const Reply reply = rig.write(c.offset, "abcdef");
   EXPECT_EQ(reply.error, c.error);
   EXPECT_EQ(reply.count, c.count);
   EXPECT_EQ(rig.log.back(), c.log);
   // With stored set, LiftedStores expects bytes 2..7 to be "abcdef"; otherwise the file must be
   // the untouched pattern.
   EXPECT_EQ(rig.image(), c.stored ? pattern_with(c.offset, std::string("abcdef").substr(0U, c.count)) : pattern());
   EXPECT_EQ(rig.lock(), c.lock);
}

// Short names that keep the table rows on one line.
constexpr WpMode kDrop = WpMode::kDrop;
constexpr WpMode kRefuse = WpMode::kRefuse;

// A dropped write answers success with its full count but stores nothing; a refused one is EROFS
// with count 0. At offset 12, a dropped 6-byte write counts only 4, the bytes up to offset 16.
// EFBIG is reported before protection is considered. A stuck line reads "unlocked" after the lift
// yet still guards writes, even when the device started unlocked.
const ProtectionCase kProtectionCases[] = {
   {"LockedDrops", true, kDrop, false, {}, 2U, 0, 6U, false, "locked\n", "eeprom write 2 6 dropped"},
   {"LockedRefuses", true, kRefuse, false, {}, 2U, EROFS, 0U, false, "locked\n", "eeprom write 2 6 EROFS"},
   {"LiftedStores", true, kRefuse, false, {"vmkd"}, 2U, 0, 6U, true, "unlocked\n", "eeprom write 2 6 ok"},
   {"RestoredDrops", true, kDrop, false, {"vmkd", "lock"}, 2U, 0, 6U, false, "locked\n", "eeprom write 2 6 dropped"},
   {"UnlockedAtStartStores", false, kDrop, false, {}, 2U, 0, 6U, true, "unlocked\n", "eeprom write 2 6 ok"},
   {"DroppedAtEndCountsOnlyUpToIt",
    true,
    kDrop,
    false,
    {},
    12U,
    0,
    4U,
    false,
    "locked\n",
    "eeprom write 12 6 dropped 4"},
   {"PastEndIsTooBigEvenWhenProtected",
    true,
    kRefuse,
    false,
    {},
    16U,
    EFBIG,
    0U,
    false,
    "locked\n",
    "eeprom write 16 6 EFBIG"},
   {"StuckReadsUnlockedButDrops",
    true,
    kDrop,
    true,
    {"vmkd"},
    2U,
    0,
    6U,
    false,
    "unlocked\n",
    "eeprom write 2 6 dropped"},
   {"StuckRefuses", true, kRefuse, true, {"vmkd"}, 2U, EROFS, 0U, false, "unlocked\n", "eeprom write 2 6 EROFS"},
   {"StuckWhenUnlockedAtStart", false, kRefuse, true, {}, 2U, EROFS, 0U, false, "unlocked\n", "eeprom write 2 6 EROFS"},
};

INSTANTIATE_TEST_SUITE_P(SimProtection, SimProtection, testing::ValuesIn(kProtectionCases),
                         [](const testing::TestParamInfo<ProtectionCase> & info)
                         { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Transfer faults: the Nth read or write call fails and moves nothing. Reads
// and writes are counted apart; protected and failing calls count too.

TEST(SimFaults, FailReadCountsReadCallsOnly)
{
   SimOptions options = unlocked();
   // Reads 2 and 4 fail. The write between reads is not counted. Read 3 lies past the end, so it
   // returns "" but still counts. Read 5 shows the "x" the write stored.
   options.fail_reads = {2U, 4U};
   const Rig rig(options);
   Reply reply;
   EXPECT_EQ(rig.read(0U, 2U), "\xA0\xA1");
   EXPECT_EQ(rig.write(0U, "x").error, 0);
   EXPECT_EQ(rig.read(0U, 2U, &reply), "EIO");
   EXPECT_EQ(reply.count, 0U);
   EXPECT_EQ(rig.read(16U, 2U), "");  // a read past the end is a call too
   EXPECT_EQ(rig.read(0U, 2U), "EIO");
   EXPECT_EQ(rig.read(0U, 2U), "x\xA1");
   // Entry 2 is the third call, the first failing read, which is logged without a count.
   EXPECT_EQ(rig.log[2], "eeprom read 0 2 EIO");
}

TEST(SimFaults, FailWriteStoresNothing)
{
   SimOptions options = unlocked();
   // Write calls 2 and 3 fail. The read and the lock call between them do not advance the count.
   // Write 4 succeeds as a call but is dropped because "lock" has restored protection.
   options.fail_writes = {2U, 3U};
   const Rig rig(options);
   EXPECT_EQ(rig.write(0U, "a").error, 0);
   EXPECT_EQ(rig.read(0U, 1U), "a");
   EXPECT_EQ(rig.write(1U, "b").error, EIO);
   EXPECT_EQ(rig.lock_word("lock"), 0);  // lock calls are not counted
   EXPECT_EQ(rig.write(2U, "c").error, EIO);
   EXPECT_EQ(rig.write(3U, "d").error, 0);  // protected now: dropped
   EXPECT_EQ(rig.image(), pattern_with(0U, "a"));
   EXPECT_EQ(rig.log,
             (std::vector<std::string>{"eeprom write 0 1 ok", "eeprom read 0 1 ok", "eeprom write 1 1 EIO",
                                       "lock write lock ok", "eeprom write 2 1 EIO", "eeprom write 3 1 dropped"}));
}

// A dropped call reports every byte written, stores none and is logged as
// dropped; the calls around it store as ever, and a failure listed for the
// same call wins.
TEST(SimFaults, DropWriteAcknowledgesAndStoresNothing)
{
   SimOptions options = unlocked();
   options.drop_writes = {2U, 3U};
   // Call 3 is listed as both dropped and failing; it fails with EIO.
   options.fail_writes = {3U};
   const Rig rig(options);
   EXPECT_EQ(rig.write(0U, "a").error, 0);
   const Reply dropped = rig.write(1U, "bc");
   EXPECT_EQ(dropped.error, 0);
   EXPECT_EQ(dropped.count, 2U);
   EXPECT_EQ(rig.write(3U, "d").error, EIO);
   EXPECT_EQ(rig.write(4U, "e").error, 0);
   // Only the first and the last write land: "a" at 0 and "e" at 4.
   EXPECT_EQ(rig.image(), pattern_with({{0U, "a"}, {4U, "e"}}));
   EXPECT_EQ(rig.log, (std::vector<std::string>{"eeprom write 0 1 ok", "eeprom write 1 2 dropped",
                                                "eeprom write 3 1 EIO", "eeprom write 4 1 ok"}));
}

// The power cut: the first BYTES bytes stored are kept; the write that
// reaches the cut stores up to it and fails, and every later write fails.

struct CutWrite
{
   uint64_t offset;
   std::string data;
   int error;
   size_t count;
};

struct CutCase
{
   const char * name;
   // How many bytes may be stored in total before every write fails.
   uint64_t cut_after;
   std::vector<CutWrite> writes;
   std::vector<uint8_t> image;
   const char * last_log;
};

void PrintTo(const CutCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimPowerCut : public testing::TestWithParam<CutCase>
{
};

TEST_P(SimPowerCut, KeepsBytesUpToTheCut)
{
   const CutCase & c = GetParam();
   SimOptions options = unlocked();
   options.cut_after = c.cut_after;
   const Rig rig(options);
   for (const CutWrite & w : c.writes)
   {
      const Reply reply = rig.write(w.offset, w.data);
      EXPECT_EQ(reply.error, w.error) << "writing " << w.data;
      EXPECT_EQ(reply.count, w.count) << "writing " << w.data;
   }
   EXPECT_EQ(rig.image(), c.image);
   EXPECT_EQ(rig.log.back(), c.last_log);
   // Reads still answer, so what was stored can be read back.
   const std::vector<uint8_t> stored = c.image;
   EXPECT_EQ(rig.read(0U, kSize), std::string(stored.begin(), stored.end()));
}

// With a cut at 5, "abc" stores 3, then "def" stores 2 more, reaches 5, fails with count 2, and
// every later write fails with count 0. A write that ends exactly on the cut still fails
// (AtEndOfWrite, "EIO 3"); only a cut past the last byte lets it succeed. In
// CountsOnlyBytesStored, the write at 14 adds just 2 toward the cut of 4.
const CutCase kCutCases[] = {
   {"AtStart", 0U, {{0U, "ab", EIO, 0U}, {2U, "c", EIO, 0U}}, pattern(), "eeprom write 2 1 EIO"},
   {"InsideSecondWrite",
    5U,
    {{0U, "abc", 0, 3U}, {3U, "def", EIO, 2U}, {8U, "g", EIO, 0U}},
    pattern_with(0U, "abcde"),
    "eeprom write 8 1 EIO"},
   {"AtEndOfWrite", 3U, {{4U, "abc", EIO, 3U}}, pattern_with(4U, "abc"), "eeprom write 4 3 EIO 3"},
   {"AfterLastWrite", 4U, {{4U, "abc", 0, 3U}}, pattern_with(4U, "abc"), "eeprom write 4 3 ok"},
   // A write crossing the end stores, and counts, only the bytes up to it.
   {"CountsOnlyBytesStored",
    4U,
    {{14U, "abcd", 0, 2U}, {0U, "xyz", EIO, 2U}},
    pattern_with({{14U, "ab"}, {0U, "xy"}}),
    "eeprom write 0 3 EIO 2"},
};

INSTANTIATE_TEST_SUITE_P(SimPowerCut, SimPowerCut, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase> & info) { return std::string(info.param.name); });

// The device starts locked and drops writes, and a dropped write adds nothing toward the cut.
// After the lift, "xy" stores 2 bytes and reaches the cut. Once protection is restored, a write
// fails with EIO rather than being dropped.
TEST(SimPowerCut, DroppedWritesDoNotCountAndFailAfterTheCut)
{
   SimOptions options;
   options.cut_after = 2U;
   const Rig rig(options);
   EXPECT_EQ(rig.write(0U, "abcd").error, 0);  // dropped: nothing stored
   EXPECT_EQ(rig.lock_word("vmkd"), 0);
   EXPECT_EQ(rig.write(0U, "xy").error, EIO);
   EXPECT_EQ(rig.lock_word("lock"), 0);
   EXPECT_EQ(rig.write(0U, "abcd").error, EIO);  // no power: not even dropped
   EXPECT_EQ(rig.image(), pattern_with(0U, "xy"));
}

TEST(SimDelay, EachEepromCallTakesAtLeastTheDelay)
{
   SimOptions options = unlocked();
   // The first write is also set to fail, to show that a failing call still waits the full delay.
   options.delay_ms = 30U;
   options.fail_writes = {1U};
   const Rig rig(options);
   for (const bool write : {false, true})
   {
      const auto start = std::chrono::steady_clock::now();
      if (write)
      {
         (void)rig.write(0U, "a");  // fails, but only after the bus time
      }
      else
      {
         (void)rig.read(0U, 1U);
      }
      // A steady clock is not moved by wall-clock changes. Only a lower bound is checked, so a
      // slow machine cannot fail the test.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << (write ? "write" : "read");
   }
}
}  // namespace
