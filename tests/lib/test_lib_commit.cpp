// The library's commit against the simulated device, case for case as
// zel_eep_image write: the identity guarded, bad input refused when it is
// staged, only the lists that differ written in one lift of the
// protection, a dry run that touches nothing, and each device fault its
// own code with the protection restored. Every call prints nothing and
// leaves the signal mask as it was; the failure's words are the tool's.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "lib_support.h"
#include "other_process_lock.h"
#include "protection_marker.h"
#include "simulated_device.h"

namespace
{
RunOptions image_tool()
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return options;
}

std::string conf_of(const SimulatedDevice & device)
{
   return device.sandbox().dir.path(kConfigFile);
}

using Sets = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> write_args(const Sets & sets, const unsigned flags)
{
   std::vector<std::string> args = {"write"};
   if ((flags & ZEL_EEP_IDENTITY) != 0U)
   {
      args.emplace_back("--identity");
   }
   for (const auto & [field, value] : sets)
   {
      args.push_back(field + "=" + value);
   }
   return args;
}

sigset_t current_mask()
{
   sigset_t mask;
   (void)sigprocmask(SIG_SETMASK, nullptr, &mask);
   return mask;
}

bool same_mask(const sigset_t & a, const sigset_t & b)
{
   for (int signal = 1; signal < NSIG; ++signal)
   {
      if (sigismember(&a, signal) != sigismember(&b, signal))
      {
         return false;
      }
   }
   return true;
}

int stage(zel_eep * e, const Sets & sets)
{
   int result = zel_eep_read(e);
   for (const auto & [field, value] : sets)
   {
      result = (result == ZEL_EEP_OK) ? zel_eep_set(e, field.c_str(), value.c_str()) : result;
   }
   return result;
}

// The image tool's error lines as the library words them: one line, without
// the program's name, the option as the library's flag, and naming the
// device's files rather than the other's the tool ran on.
std::string as_on(const SimulatedDevice & device, const SimulatedDevice & other, const std::string & errors)
{
   const std::string program = "zel_eep_image: ";
   const std::vector<std::pair<std::string, std::string>> words = {
      {other.sandbox().dir.path(), device.sandbox().dir.path()}, {"--identity", "ZEL_EEP_IDENTITY"}};
   std::string text;
   std::istringstream lines(errors);
   for (std::string line; std::getline(lines, line);)
   {
      if (line.rfind(program, 0U) == 0U)
      {
         line.erase(0U, program.size());
      }
      for (const auto & [tool, library] : words)
      {
         for (size_t at = line.find(tool); at != std::string::npos; at = line.find(tool, at + library.size()))
         {
            line.replace(at, tool.size(), library);
         }
      }
      text += (text.empty() ? "" : "; ") + line;
   }
   return text;
}

// What one case's calls returned, and what they printed.
struct Outcome
{
   std::vector<int> sets;
   int commit = 1;
   std::string message;
   std::string printed;
   double seconds = 0.0;
};

Outcome stage_and_commit(const std::string & conf, const Sets & sets, const unsigned flags)
{
   Outcome outcome;
   zel_eep * e = nullptr;
   CapturedOutput output;
   const auto start = std::chrono::steady_clock::now();
   if ((zel_eep_open(&e, conf.c_str()) == ZEL_EEP_OK) && (zel_eep_read(e) == ZEL_EEP_OK))
   {
      for (const auto & [field, value] : sets)
      {
         outcome.sets.push_back(zel_eep_set(e, field.c_str(), value.c_str()));
      }
      outcome.commit = zel_eep_commit(e, flags);
      outcome.message = zel_eep_message(e);
   }
   outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   zel_eep_close(e);
   outcome.printed = output.finish();
   return outcome;
}

// ---------------------------------------------------------------------------
// A commit that fails: its code, nothing or everything written, the
// protection's state afterwards, and the tool's words for the same write.

struct CommitCase
{
   const char * name;
   std::vector<std::string> options;  // the device's
   Sets sets;
   unsigned flags;
   int result;
   std::function<EepromImage()> after;  // the device's content afterwards
   const char * lock;                   // the lock file afterwards
   size_t lifts;                        // "lock write vmkd" lines
   bool compare_with_tool;
};

void PrintTo(const CommitCase & c, std::ostream * os)
{
   *os << c.name;
}

using LibDeviceCommit = DeviceTestWithParam<CommitCase>;

TEST_P(LibDeviceCommit, FailsWithItsOwnCode)
{
   const CommitCase & c = GetParam();
   SimulatedDevice device(production_image(), c.options);
   const sigset_t mask_before = current_mask();

   const Outcome outcome = stage_and_commit(conf_of(device), c.sets, c.flags);

   EXPECT_EQ(outcome.printed, "");
   EXPECT_TRUE(same_mask(current_mask(), mask_before));
   EXPECT_EQ(outcome.sets, std::vector<int>(c.sets.size(), ZEL_EEP_OK));
   EXPECT_EQ(outcome.commit, c.result) << outcome.message;
   EXPECT_NE(outcome.message, "");
   EXPECT_TRUE(same_bytes(device.image(), c.after().bytes));
   EXPECT_EQ(device.lock(), c.lock);
   const std::vector<std::string> log = device.log_lines();
   EXPECT_EQ(count_lines(log, "lock write vmkd"), c.lifts);
   if (c.lifts == 0U)
   {
      EXPECT_EQ(count_lines(log, "eeprom write"), 0U);
   }
   if (c.compare_with_tool)
   {
      const SimulatedDevice other(production_image(), c.options);
      const RunResult tool = other.sandbox().run(write_args(c.sets, c.flags), image_tool());
      EXPECT_NE(tool.status, 0);
      EXPECT_EQ(outcome.message, as_on(device, other, tool.errors));
   }
}

EepromImage unchanged()
{
   return production_image();
}

EepromImage counter_written()
{
   return production_image().put_u8(258U, 1U).put_le16(452U, 9U).seal(kListReqDf).seal(kListEcuUpdate);
}

const Sets kUpdate = {{"udreqdf", "1"}, {"ecuudcounter", "9"}};

const CommitCase kCommitCases[] = {
   {"IdentityWithoutFlag",
    {},
    {{"udreqdf", "1"}, {"system.extsrn", "129876543210"}, {"intsrn", "X"}},
    0U,
    ZEL_EEP_E_IDENTITY,
    unchanged,
    "locked\n",
    0U,
    true},
   {"TableIdentWithoutFlag", {}, {{"numentries", "40"}}, 0U, ZEL_EEP_E_IDENTITY, unchanged, "locked\n", 0U, true},
   // The protection switch takes the word but the chip stays protected:
   // only the read-back finds it.
   {"StuckProtectionDrops", {"--stuck-wp"}, kUpdate, 0U, ZEL_EEP_E_VERIFY, unchanged, "locked\n", 1U, true},
   {"TransferFails", {"--fail-write", "1"}, kUpdate, 0U, ZEL_EEP_E_DEVICE, unchanged, "locked\n", 1U, true},
   {"LiftRefused", {"--refuse-word", "vmkd"}, kUpdate, 0U, ZEL_EEP_E_PROTECTION, unchanged, "locked\n", 1U, true},
   // Written and verified, but the protection stays lifted.
   {"RestoreRefused",
    {"--refuse-word", "lock"},
    kUpdate,
    0U,
    ZEL_EEP_E_PROTECTION,
    counter_written,
    "unlocked\n",
    1U,
    true},
};

INSTANTIATE_TEST_SUITE_P(, LibDeviceCommit, testing::ValuesIn(kCommitCases),
                         [](const testing::TestParamInfo<CommitCase> & info) { return info.param.name; });

using LibDevice = DeviceTest;

// Another process takes the EEPROM between the read and the commit and
// holds it for longer than the 5 s a commit waits: busy, the device
// untouched. A read waits the same.
TEST_F(LibDevice, BusyAfterFiveSeconds)
{
   SimulatedDevice device(production_image());
   Handle e = open_device(conf_of(device));
   ASSERT_EQ(stage(e.get(), kUpdate), ZEL_EEP_OK);
   OtherProcessLock other(device.eeprom_path(), O_RDWR, LOCK_EX);

   for (const bool commit : {true, false})
   {
      SCOPED_TRACE(commit ? "commit" : "read");
      CapturedOutput output;
      const auto start = std::chrono::steady_clock::now();
      const int result = commit ? zel_eep_commit(e.get(), 0U) : zel_eep_read(e.get());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(output.finish(), "");
      EXPECT_EQ(result, ZEL_EEP_E_BUSY);
      EXPECT_NE(std::string(zel_eep_message(e.get())).find("resource busy"), std::string::npos)
         << zel_eep_message(e.get());
      EXPECT_GE(seconds, 5.0);
      EXPECT_LT(seconds, 60.0);
   }
   other.release();
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 0U);
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));
   EXPECT_EQ(device.lock(), "locked\n");
}

// ---------------------------------------------------------------------------
// A writer killed while the protection was lifted left the switch
// "unlocked" and its marker: the library restores the protection before
// anything else, at the open or, for a marker left after it, at the commit,
// also when the commit then refuses, and says so in the message.

using LibDeviceLeftLifted = DeviceTestWithParam<bool>;

TEST_P(LibDeviceLeftLifted, RestoredAlsoByARefusedCommit)
{
   const bool before_open = GetParam();
   SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   const auto leave_marker = [&device] { ASSERT_EQ(m_marker_set(device.lock_path().c_str()), 0); };
   if (before_open)
   {
      leave_marker();
   }
   Handle e = open_device(conf_of(device));
   const std::string restored = "write protection restored: an interrupted write had left it lifted";
   EXPECT_EQ(zel_eep_message(e.get()), before_open ? restored : std::string());
   if (!before_open)
   {
      leave_marker();
   }
   ASSERT_EQ(zel_eep_set(e.get(), "system.intsrn", "IS9"), ZEL_EEP_OK);

   EXPECT_EQ(zel_eep_commit(e.get(), 0U), ZEL_EEP_E_IDENTITY);

   if (!before_open)
   {
      EXPECT_EQ(std::string(zel_eep_message(e.get())).rfind(restored + "; ", 0U), 0U) << zel_eep_message(e.get());
   }
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_FALSE(m_marker_present(device.lock_path().c_str()));
   EXPECT_EQ(count_lines(device.log_lines(), "lock write vmkd"), 0U);
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));
}

INSTANTIATE_TEST_SUITE_P(, LibDeviceLeftLifted, testing::Bool(),
                         [](const testing::TestParamInfo<bool> & info)
                         { return info.param ? "MarkerBeforeOpen" : "MarkerBeforeCommit"; });

// A program with a second thread, ended by SIGTERM while a commit has the
// protection lifted: the library holds terminating signals in the calling
// thread only, so the other thread takes the signal and the process ends
// there. The next writer finds the protection a writer that is gone left
// lifted, restores it first and writes.
TEST_F(LibDevice, ThreadedProgramKilledMidCommitNextWriterRestores)
{
   SimulatedDevice device(production_image(), {"--delay-ms", "150", "--lock-delay-ms", "200"});
   const std::string conf = conf_of(device);
   const std::string folder = device.sandbox().dir.path();
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0)
   {
      // The run-time directory of the test builds is relative: the tool's.
      pthread_t idle;
      zel_eep * e = nullptr;
      if ((chdir(folder.c_str()) != 0) ||
          (pthread_create(
              &idle, nullptr,
              [](void *) -> void *
              {
                 for (;;)
                 {
                    (void)pause();
                 }
              },
              nullptr) != 0) ||
          (zel_eep_open(&e, conf.c_str()) != ZEL_EEP_OK))
      {
         _exit(100);
      }
      (void)zel_eep_read(e);
      (void)zel_eep_set(e, "ecuudcounter", "9");
      _exit(zel_eep_commit(e, 0U) == 1 ? 0 : 101);
   }
   const bool lifted = device.wait_for_log("lock write vmkd");
   (void)kill(child, SIGTERM);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   ASSERT_TRUE(lifted);
   ASSERT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM)) << status;
   EXPECT_EQ(device.lock(), "unlocked\n");

   const RunResult r = device.sandbox().run({"-w", "udreqdf", "1"});

   expect_run(r, "write protection restored: an interrupted write had left it lifted\n", 0);
   EXPECT_EQ(device.lock(), "locked\n");
   expect_run(device.sandbox().run({"-r", "udreqdf"}), "1\n", 0);
}

// ---------------------------------------------------------------------------
// Bad input is refused when it is staged, and what was staged before stays:
// the commit writes that and nothing of the refused value.

struct RefusedCase
{
   const char * name;
   const char * field;
   const char * value;
};

void PrintTo(const RefusedCase & c, std::ostream * os)
{
   *os << c.name;
}

using LibDeviceRefused = DeviceTestWithParam<RefusedCase>;

TEST_P(LibDeviceRefused, RefusedAtSetNothingStaged)
{
   const RefusedCase & c = GetParam();
   SimulatedDevice device(production_image());
   Handle e = open_device(conf_of(device));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(e.get(), "udreqdf", "1"), ZEL_EEP_OK);

   CapturedOutput output;
   const int refused = zel_eep_set(e.get(), c.field, c.value);
   const std::string message = zel_eep_message(e.get());
   const int dry = zel_eep_commit(e.get(), ZEL_EEP_DRY_RUN);
   EXPECT_EQ(output.finish(), "");

   EXPECT_EQ(refused, ZEL_EEP_E_INPUT);
   EXPECT_NE(message, "");
   EXPECT_EQ(dry, 1);
   EXPECT_EQ(changes_of(e.get()), "updatereqdf.udreqdf: 0 -> 1\n");
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 0U);
   const RunResult tool = device.sandbox().run({"write", std::string(c.field) + "=" + c.value}, image_tool());
   EXPECT_EQ(tool.status, 2);
   EXPECT_NE(tool.errors.find(message), std::string::npos) << "library: " << message << "\ntool: " << tool.errors;
}

const RefusedCase kRefusedCases[] = {
   {"UnknownField", "nosuchfield", "1"},
   {"UnknownList", "nosuchlist.udreqdf", "1"},
   {"FieldOfAnotherList", "system.udreqdf", "1"},
   {"OutOfRange", "udreqdf", "256"},
   {"NotANumber", "ecuudcounter", "x"},
   {"UnknownStatus", "image2status", "NOSUCHSTATUS"},
   {"TextTooLong", "intsrn", "IS0000000000000000000000000000000"},
};

INSTANTIATE_TEST_SUITE_P(, LibDeviceRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A dry run finds the changes and writes nothing; the commit then writes
// only the lists that differ, in one lift, and reports what the tool
// prints; the same changes again write nothing.

const Sets kResults = {
   {"udreqdf", "1"}, {"image2status", "FLASHED"}, {"globalstatus", "FLASHED"}, {"ecuudcounter", "4"}};
const char * const kResultChanges = "updatereqdf.udreqdf: 0 -> 1\n"
                                    "updatestatus.image2status: UPTODATE: flash data already up to date -> FLASHED: "
                                    "image flashed successfully\n"
                                    "ecuupdate.ecuudcounter: 3 -> 4\n";

TEST_F(LibDevice, DryRunThenOnlyTheDifferingLists)
{
   SimulatedDevice device(production_image());
   Handle e = open_device(conf_of(device));
   const RunResult tool = device.sandbox().run(
      {"write", "--dry-run", "udreqdf=1", "image2status=FLASHED", "globalstatus=FLASHED", "ecuudcounter=4"},
      image_tool());
   ASSERT_EQ(tool.status, 0) << tool.errors;

   ASSERT_EQ(stage(e.get(), kResults), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(e.get(), ZEL_EEP_DRY_RUN), 3);
   EXPECT_EQ(changes_of(e.get()), kResultChanges);
   EXPECT_EQ(changes_of(e.get()), tool.output);
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 0U);
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));

   ASSERT_EQ(stage(e.get(), kResults), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), 3) << zel_eep_message(e.get());
   EXPECT_EQ(zel_eep_message(e.get()), std::string());
   EXPECT_EQ(changes_of(e.get()), kResultChanges);
   EXPECT_TRUE(same_bytes(device.image(), production_image()
                                             .put_u8(258U, 1U)
                                             .put_le16(360U, 100U)
                                             .put_le16(452U, 4U)
                                             .seal(kListReqDf)
                                             .seal(kListUpdateStatus)
                                             .seal(kListEcuUpdate)
                                             .bytes));
   const std::vector<std::string> log = device.log_lines();
   EXPECT_EQ(count_lines(log, "lock write vmkd"), 1U);
   EXPECT_EQ(count_lines(log, "lock write lock"), 1U);
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(writes_outside(log, {{256U, 259U}, {320U, 416U}, {448U, UINT32_MAX}}), std::vector<std::string>{});
   // The snapshot is the new content.
   EXPECT_EQ(text_of(e.get(), "ecuupdate.ecuudcounter"), "4");

   const size_t lines_before = device.log_lines().size();
   ASSERT_EQ(stage(e.get(), kResults), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), 0);
   EXPECT_EQ(zel_eep_change_count(e.get()), 0);
   const std::vector<std::string> all = device.log_lines();
   const std::vector<std::string> later(all.begin() + static_cast<std::ptrdiff_t>(lines_before), all.end());
   EXPECT_EQ(count_lines(later, "eeprom write") + count_lines(later, "lock write"), 0U) << "wrote again";
}

// ---------------------------------------------------------------------------
// A damaged list is written only when the changes give every field of it.

struct DamagedCase
{
   const char * name;
   Sets sets;
   int result;
   bool written;
};

void PrintTo(const DamagedCase & c, std::ostream * os)
{
   *os << c.name;
}

using LibDeviceDamaged = DeviceTestWithParam<DamagedCase>;

TEST_P(LibDeviceDamaged, WrittenOnlyWhole)
{
   const DamagedCase & c = GetParam();
   const EepromImage damaged = production_image().break_crc(kListEcuUpdate);
   SimulatedDevice device(damaged);
   Handle e = open_device(conf_of(device));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_list_state(e.get(), "ecuupdate"), ZEL_EEP_LIST_BAD);

   ASSERT_EQ(stage(e.get(), c.sets), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), c.result) << zel_eep_message(e.get());

   const EepromImage whole = production_image().put_le16(450U, 7U).put_le16(452U, 9U).seal(kListEcuUpdate);
   EXPECT_TRUE(same_bytes(device.image(), (c.written ? whole : damaged).bytes));
   EXPECT_EQ(device.lock(), "locked\n");
   if (!c.written)
   {
      EXPECT_NE(std::string(zel_eep_message(e.get())).find("ecuupdate"), std::string::npos) << zel_eep_message(e.get());
      EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 0U);
   }
}

const DamagedCase kDamagedCases[] = {
   {"OneFieldOfTwo", {{"ecuudcounter", "9"}}, ZEL_EEP_E_DAMAGED, false},
   {"EveryField", {{"ecuudstatus", "7"}, {"ecuudcounter", "9"}}, 1, true},
};

INSTANTIATE_TEST_SUITE_P(, LibDeviceDamaged, testing::ValuesIn(kDamagedCases),
                         [](const testing::TestParamInfo<DamagedCase> & info) { return info.param.name; });
}  // namespace
