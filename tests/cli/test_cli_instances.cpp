// Several instances of the tool on one EEPROM file: a command waits for the
// instance that holds the EEPROM (shared for reading, exclusive for writing)
// at most 5 seconds and then reports it busy; readers queue behind a writer
// that waits; writers running at the same time lose no update and never see
// a half-written list; a script that holds the EEPROM's lock itself runs the
// tool inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli_harness.h"
#include "concurrent_updates.h"
#include "other_process_lock.h"

namespace
{
// What another instance holds: its flock, or its place at the gate in front
// of the flock (byte 0 as an open-file-description lock), shared by readers
// passing and held exclusive by a writer waiting.
enum class Held
{
   kShared,
   kExclusive,
   kGateReader,
   kGateWriter
};

// Held by another process: one the tool's caller holds would be the
// caller's lock, which the tool goes on under.
class HeldLock
{
 public:
   HeldLock(const std::string & path, Held held)
       : m_lock(path, O_RDWR,
                [held](const int fd)
                {
                   struct flock gate = {};
                   gate.l_type = (held == Held::kGateWriter) ? F_WRLCK : F_RDLCK;
                   gate.l_len = 1;
                   const bool gate_held = (held == Held::kGateReader) || (held == Held::kGateWriter);
                   return gate_held ? (fcntl(fd, F_OFD_SETLK, &gate) == 0)
                                    : (flock(fd, (held == Held::kShared) ? LOCK_SH : LOCK_EX) == 0);
                })
   {
   }

 private:
   OtherProcessLock m_lock;
};

enum class Wait
{
   kNone,    // answered at once
   kBounded  // answered after the tool's 5-second wait, once
};

// The tool's one wait ends on an alarm, which never comes early: a run that
// waited took kWaitSeconds at least, one that waited twice twice that. The
// bounds sit at those points, not at what a loaded machine or the emulator
// manages, so they hold under any load.
constexpr double kWaitSeconds = 5.0;

void expect_waited(const double seconds, const Wait wait)
{
   if (wait == Wait::kNone)
   {
      EXPECT_LT(seconds, kWaitSeconds) << "waited";
   }
   else
   {
      EXPECT_GE(seconds, kWaitSeconds) << "busy before the wait's end";
      EXPECT_LT(seconds, 2.0 * kWaitSeconds) << "waited more than once";
   }
}

// The tool run once with the output and status expected, having waited as
// told.
void expect_timed_run(const Sandbox & box, const std::vector<std::string> & args, const RunOptions & options,
                      const std::string & output, const int status, const Wait wait)
{
   const auto start = std::chrono::steady_clock::now();
   expect_run(box.run(args, options), output, status);
   expect_waited(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), wait);
}

struct BusyCase
{
   const char * name;
   Held held;
   std::vector<std::string> args;
   std::string output;
   int status;
   Wait wait;
};

void PrintTo(const BusyCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliInstancesBusy : public ::testing::TestWithParam<BusyCase>
{
};

TEST_P(CliInstancesBusy, WaitsThenReports)
{
   const BusyCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   // A handshake would leave this as "lockked\n".
   box.set_lock(" locked\n");
   const HeldLock other(box.dir.path(kEepromFile), c.held);

   const auto start = std::chrono::steady_clock::now();
   expect_run(box.run(c.args), c.output, c.status);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

   // One wait of 5 seconds in all, the gate's and the flock's together.
   expect_waited(seconds, c.wait);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
   EXPECT_EQ(box.lock(), " locked\n");
}

const std::string kReadBusy = "error: could not read desired entry: resource busy\n";
const std::string kWriteBusy = "error: could not write desired entry: resource busy\n";

const BusyCase kBusyCases[] = {
   {"ReadWhileWriting", Held::kExclusive, {"-r", "variant"}, kReadBusy, 1, Wait::kBounded},
   {"WriteWhileWriting", Held::kExclusive, {"-w", "udreqdf", "1"}, kWriteBusy, 1, Wait::kBounded},
   // The clear reads nothing first: its write is the first list access.
   {"ClearWhileWriting", Held::kExclusive, {"-w", "udstat", "0"}, kWriteBusy, 1, Wait::kBounded},
   {"RepairWhileWriting",
    Held::kExclusive,
    {"-f", "all"},
    "List \"TABLE_IDENT\" could not be read, doing nothing: ret=-4\n"
    "List \"SYSTEM\" could not be read, doing nothing: ret=-4\n",
    1,
    Wait::kBounded},
   {"ReadWhileReading", Held::kShared, {"-r", "variant"}, "1234567\n", 0, Wait::kNone},
   {"WriteWhileReading", Held::kShared, {"-w", "ecuudcounter", "9"}, kWriteBusy, 1, Wait::kBounded},
   // Readers never wait for readers passing the gate, but queue behind a
   // writer waiting there: a stream of reads cannot hold a write off.
   {"ReadWhileReaderPasses", Held::kGateReader, {"-r", "variant"}, "1234567\n", 0, Wait::kNone},
   {"ReadWhileWriterWaits", Held::kGateWriter, {"-r", "variant"}, kReadBusy, 1, Wait::kBounded},
   // Nothing that ends before the first list access waits.
   {"Version", Held::kExclusive, {"-v"}, "Program version: V1.04r0\nData version:    V1.02r0\n", 0, Wait::kNone},
   {"UnknownReadEntry", Held::kExclusive, {"-r", "bogus"}, "error: invalid entry name: bogus\n", 1, Wait::kNone},
   {"ReadOnlyEntry", Held::kExclusive, {"-w", "variant", "1"}, "error: entry is read-only\n", 0, Wait::kNone},
   {"OutOfRange", Held::kExclusive, {"-w", "udreqdf", "256"}, "error: value out of range (0 .. 255)\n", 0, Wait::kNone},
   {"UnknownRepair", Held::kExclusive, {"-f", "ALL"}, "error: invalid entry name: ALL\n", 1, Wait::kNone},
};

INSTANTIATE_TEST_SUITE_P(, CliInstancesBusy, ::testing::ValuesIn(kBusyCases),
                         [](const ::testing::TestParamInfo<BusyCase> & info) { return info.param.name; });

// A script holding the EEPROM file's lock itself. "$@" is the tool's
// command line; after it, a third process tries for a shared lock, which
// must still fail: the tool neither released nor converted the caller's.
const std::string kRunAndCheck = "\"$@\"; s=$?; flock -n -s eeprom.bin true && echo 'lock released'; exit $s";
const std::vector<std::string> kFlockForm = {"flock", "-x", "eeprom.bin", "sh", "-c", kRunAndCheck, "sh"};
const std::vector<std::string> kExecForm = {"sh", "-c", "exec 9<eeprom.bin; flock -x 9; " + kRunAndCheck, "sh"};
const std::vector<std::string> kExecSharedForm = {"sh", "-c", "exec 9<eeprom.bin; flock -s 9; \"$@\"", "sh"};
// flock -o closes its descriptor for the command: the tool inherits nothing,
// but finds its parent holding the lock.
const std::vector<std::string> kFlockClosedForm = {"flock", "-o", "-x", "eeprom.bin"};

struct CallerCase
{
   const char * name;
   std::vector<std::string> script;
   std::vector<std::string> args;
   std::string output;
   int status;
   Wait wait;
   uint16_t counter;  // ecuudcounter afterwards
};

void PrintTo(const CallerCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliCallerLock : public ::testing::TestWithParam<CallerCase>
{
};

TEST_P(CliCallerLock, RunsInsideTheCallersLock)
{
   const CallerCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   RunOptions options;
   options.prefix = c.script;

   expect_timed_run(box, c.args, options, c.output, c.status, c.wait);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().put_le16(452U, c.counter).seal(kListEcuUpdate).bytes));
   EXPECT_EQ(box.lock(), "locked\n");
}

const std::string kRepaired = "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n";

const CallerCase kCallerCases[] = {
   {"FlockFormRead", kFlockForm, {"-r", "variant"}, "1234567\n", 0, Wait::kNone, 3U},
   {"FlockFormWrite", kFlockForm, {"-w", "ecuudcounter", "5"}, "", 0, Wait::kNone, 5U},
   {"FlockFormRepair", kFlockForm, {"-f", "all"}, kRepaired, 0, Wait::kNone, 3U},
   {"ExecFormRead", kExecForm, {"-r", "ecuudcounter"}, "3\n", 0, Wait::kNone, 3U},
   {"ExecFormWrite", kExecForm, {"-w", "ecuudcounter", "6"}, "", 0, Wait::kNone, 6U},
   {"ExecFormRepair", kExecForm, {"-f", "all"}, kRepaired, 0, Wait::kNone, 3U},
   // A shared lock keeps writers out: enough to read, not to write.
   {"SharedLockRead", kExecSharedForm, {"-r", "variant"}, "1234567\n", 0, Wait::kNone, 3U},
   {"SharedLockWrite", kExecSharedForm, {"-w", "ecuudcounter", "7"}, kWriteBusy, 1, Wait::kBounded, 3U},
   {"ClosedDescriptorRead", kFlockClosedForm, {"-r", "variant"}, "1234567\n", 0, Wait::kNone, 3U},
   {"ClosedDescriptorWrite", kFlockClosedForm, {"-w", "ecuudcounter", "8"}, "", 0, Wait::kNone, 8U},
};

INSTANTIATE_TEST_SUITE_P(, CliCallerLock, ::testing::ValuesIn(kCallerCases),
                         [](const ::testing::TestParamInfo<CallerCase> & info) { return info.param.name; });

// A program's own lock, held through a descriptor its children do not
// inherit (as the library's is): the tools it runs, directly or through a
// shell, find it held by an ancestor and go on under it; a shared one is
// still enough to read only. Afterwards the program still holds it.
struct ProgramCase
{
   const char * name;
   int operation;  // the program's flock
   std::vector<std::string> prefix;
   std::vector<std::string> args;
   std::string output;
   int status;
   Wait wait;
   uint16_t counter;  // ecuudcounter afterwards
};

void PrintTo(const ProgramCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliProgramLock : public ::testing::TestWithParam<ProgramCase>
{
};

constexpr const char * kOddShell = "sh) S 1 (";

TEST_P(CliProgramLock, CoversTheToolsItRuns)
{
   const ProgramCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   // A shell whose process name holds parentheses and words, as
   // /proc/PID/stat shows it inside its own parentheses.
   ASSERT_EQ(symlink("/bin/sh", box.dir.path(kOddShell).c_str()), 0);
   const int held = open(box.dir.path(kEepromFile).c_str(), O_RDWR | O_CLOEXEC);
   ASSERT_GE(held, 0);
   ASSERT_EQ(flock(held, c.operation), 0);
   RunOptions options;
   options.prefix = c.prefix;

   expect_timed_run(box, c.args, options, c.output, c.status, c.wait);
   // Neither released nor converted: another process still cannot lock it.
   const int kept = (c.operation == LOCK_EX) ? LOCK_SH : LOCK_EX;
   const OtherProcessLock other(box.dir.path(kEepromFile), O_RDONLY,
                                [kept](const int fd) { return flock(fd, kept | LOCK_NB) != 0; });
   (void)close(held);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().put_le16(452U, c.counter).seal(kListEcuUpdate).bytes));
   EXPECT_EQ(box.lock(), "locked\n");
}

// The shell waits for the tool (no exec of its last command): a grandchild.
const std::vector<std::string> kThroughShell = {"sh", "-c", "\"$@\"; exit $?", "sh"};
const std::vector<std::string> kThroughOddShell = {std::string("./") + kOddShell, "-c", "\"$@\"; exit $?", "sh"};

const ProgramCase kProgramCases[] = {
   {"Read", LOCK_EX, {}, {"-r", "variant"}, "1234567\n", 0, Wait::kNone, 3U},
   {"Write", LOCK_EX, {}, {"-w", "ecuudcounter", "5"}, "", 0, Wait::kNone, 5U},
   {"Repair", LOCK_EX, {}, {"-f", "all"}, kRepaired, 0, Wait::kNone, 3U},
   {"WriteThroughShell", LOCK_EX, kThroughShell, {"-w", "ecuudcounter", "6"}, "", 0, Wait::kNone, 6U},
   {"WriteThroughOddlyNamedShell", LOCK_EX, kThroughOddShell, {"-w", "ecuudcounter", "6"}, "", 0, Wait::kNone, 6U},
   {"SharedLockRead", LOCK_SH, {}, {"-r", "ecuudcounter"}, "3\n", 0, Wait::kNone, 3U},
   {"SharedLockWrite", LOCK_SH, {}, {"-w", "ecuudcounter", "7"}, kWriteBusy, 1, Wait::kBounded, 3U},
};

INSTANTIATE_TEST_SUITE_P(, CliProgramLock, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<ProgramCase> & info) { return info.param.name; });

// Read-modify-write sequences that scripts make one unit with their own lock.
TEST(CliInstancesConcurrent, ScriptsIncrementUnderTheirOwnLock)
{
   const int rounds = kSampleLongRuns ? 10 : 50;
   Sandbox box;
   box.set_eeprom(production_image().put_le16(450U, 0U).put_le16(452U, 0U).seal(kListEcuUpdate));
   box.set_lock("locked\n");

   expect_locked_increments(box, box.dir.path(kEepromFile), rounds);

   EXPECT_EQ(box.lock(), "locked\n");
}

// Two update scripts write the two words of the ECU update list at the same
// time while a third reads it; see concurrent_updates.h.
TEST(CliInstancesConcurrent, NoLostUpdateNoTornList)
{
   // Under the emulator a sample of rounds still interleaves the instances.
   const int rounds = kSampleLongRuns ? 40 : 300;
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");

   expect_concurrent_updates_serialised(box, rounds);

   EXPECT_EQ(box.lock(), "locked\n");
}

// Only a lock on the EEPROM file itself is the caller's: a script that locks
// another file in the same folder, while an unrelated process holds the
// EEPROM's, gets busy, not a write.
TEST(CliCallerLockOther, LockOnAnotherFileIsNoCallersLock)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   box.dir.write("other.bin", production_image().bytes);
   const HeldLock unrelated(box.dir.path(kEepromFile), Held::kExclusive);
   RunOptions options;
   options.prefix = {"flock", "-x", "other.bin"};

   expect_timed_run(box, {"-w", "ecuudcounter", "9"}, options, kWriteBusy, 1, Wait::kBounded);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
}

// A flock the caller only requested, still waiting behind an unrelated
// holder, is no caller's lock: the tool waits for the holder and reports
// busy.
TEST(CliCallerLockOther, CallersWaitingRequestIsNoLock)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   OtherProcessLock unrelated(box.dir.path(kEepromFile), O_RDWR, LOCK_EX);
   const int requested = open(box.dir.path(kEepromFile).c_str(), O_RDONLY | O_CLOEXEC);
   ASSERT_GE(requested, 0);
   std::thread request([requested] { (void)flock(requested, LOCK_EX); });
   // The request shows in /proc/locks as waiting ("->") once it blocks.
   const auto waiting = []
   {
      std::ifstream locks("/proc/locks");
      const std::string text((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
      return text.find("-> FLOCK") != std::string::npos;
   };
   for (int tries = 0; (tries < 500) && !waiting(); ++tries)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }

   expect_timed_run(box, {"-w", "ecuudcounter", "9"}, RunOptions{}, kWriteBusy, 1, Wait::kBounded);

   unrelated.release();
   request.join();
   (void)close(requested);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
}

// The 5-second limit holds whatever the caller left the tool: SIGALRM
// blocked (the mask survives exec) or ignored.
struct InheritedCase
{
   const char * name;
   std::vector<std::string> launcher;
   std::vector<std::string> args;
   std::string output;
};

void PrintTo(const InheritedCase & c, std::ostream * os)
{
   *os << c.name;
}

const std::vector<std::string> kAlarmBlocked = {
   "perl", "-MPOSIX", "-e", "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)) or die; exec @ARGV or die"};
// Pending and blocked when the tool starts: taken before the wait, not
// counted as its end.
const std::vector<std::string> kAlarmPending = {
   "perl", "-MPOSIX", "-e",
   "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)) or die; kill 'ALRM', $$; exec @ARGV or die"};
const std::vector<std::string> kAlarmIgnored = {"sh", "-c", "trap '' ALRM; exec \"$@\"", "sh"};

const InheritedCase kInheritedCases[] = {
   {"WriterAlarmBlocked", kAlarmBlocked, {"-w", "udreqdf", "1"}, kWriteBusy},
   {"ReaderAlarmBlocked", kAlarmBlocked, {"-r", "variant"}, kReadBusy},
   {"WriterAlarmPending", kAlarmPending, {"-w", "udreqdf", "1"}, kWriteBusy},
   {"WriterAlarmIgnored", kAlarmIgnored, {"-w", "udreqdf", "1"}, kWriteBusy},
   {"ReaderAlarmIgnored", kAlarmIgnored, {"-r", "variant"}, kReadBusy},
};

class CliInheritedSignals : public ::testing::TestWithParam<InheritedCase>
{
};

TEST_P(CliInheritedSignals, BusyAfterFiveSeconds)
{
   const InheritedCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   const HeldLock other(box.dir.path(kEepromFile), Held::kExclusive);
   RunOptions options;
   options.prefix = c.launcher;

   expect_timed_run(box, c.args, options, c.output, 1, Wait::kBounded);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
}

INSTANTIATE_TEST_SUITE_P(, CliInheritedSignals, ::testing::ValuesIn(kInheritedCases),
                         [](const ::testing::TestParamInfo<InheritedCase> & info) { return info.param.name; });

// Calls that a script runs at the same time under its one lock take turns:
// no value lost, no list torn; for two lists and for one.
TEST(CliInstancesConcurrent, CallsUnderOneCallersLockTakeTurns)
{
   const int rounds = kSampleLongRuns ? 5 : 20;
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");

   expect_siblings_take_turns(box, box.dir.path(kEepromFile), {"udreqdf", "ecuudcounter"}, rounds);
   expect_siblings_take_turns(box, box.dir.path(kEepromFile), {"ecuudstatus", "ecuudcounter"}, rounds);

   EXPECT_EQ(box.lock(), "locked\n");
}

// On a kernel without open-file-description locks (the tool built with
// them failing) the gate is a flock on a run-time file: a writer still gets
// through four reading loops; and without the run-time directory a free
// lock is still taken at once.
TEST(CliOldKernel, WriterGetsThroughReadingLoops)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   RunOptions tool;
   tool.program = ZEL_CLI_TOOL_NO_OFD;

   expect_writes_through_reading_loops(box, tool);

   EXPECT_EQ(box.lock(), "locked\n");
}

TEST(CliOldKernel, FreeLockTakenAtOnceWithoutRunDirectory)
{
   Sandbox box;
   ASSERT_EQ(rmdir(box.dir.path("run").c_str()), 0);
   box.set_eeprom(production_image());
   // Unlocked: a locked unit is never lifted without the run-time
   // directory, which holds the marker.
   box.set_lock("unlocked\n");
   RunOptions tool;
   tool.program = ZEL_CLI_TOOL_NO_OFD;

   const auto start = std::chrono::steady_clock::now();
   expect_run(box.run({"-w", "udreqdf", "1"}, tool), "", 0);
   expect_run(box.run({"-r", "udreqdf"}, tool), "1\n", 0);
   expect_waited(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), Wait::kNone);
   EXPECT_FALSE(box.dir.exists("run"));
}
}  // namespace
