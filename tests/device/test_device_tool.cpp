// The tool against the simulated controller: the lock handshake as the
// device sees it, and what the tool reports when a transfer fails or the
// protection does not lift. A plain lock file cannot show these: it turns
// "vmkd" over "locked\n" into "vmkded\n" and never protects anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protection_marker.h"
#include "simulated_device.h"

namespace
{
constexpr const char * kReadFault = "error: could not read desired entry: no activity\n";
constexpr const char * kWriteFault = "error: could not write desired entry: no activity\n";

// The line that names the EEPROM file and what failed, then the documented
// one.
std::string fault(const SimulatedDevice & device, const std::string & what, const char * documented)
{
   return "error: " + device.eeprom_path() + ": " + what + "\n" + documented;
}

// The log's writes in order: the lock words, and for each run of EEPROM
// writes with the same outcome "W" (stored), "D" (dropped) or the error's
// name. Reads are left out.
std::string write_shape(const std::vector<std::string> & lines)
{
   std::vector<std::string> shape;
   for (const std::string & line : lines)
   {
      std::istringstream fields(line);
      std::string file, op, first, length, outcome;
      fields >> file >> op >> first;
      if (op != "write")
      {
         continue;
      }
      if (file == "lock")
      {
         fields >> outcome;
         shape.push_back((outcome == "ok") ? first : first + ":" + outcome);
         continue;
      }
      fields >> length >> outcome;
      const std::string token = (outcome == "ok") ? "W" : (outcome == "dropped") ? "D" : outcome;
      if (shape.empty() || (shape.back() != token) || ((token != "W") && (token != "D")))
      {
         shape.push_back(token);
      }
   }
   std::string text;
   for (const std::string & token : shape)
   {
      text += (text.empty() ? "" : " ") + token;
   }
   return text;
}

EepromImage flag_written()
{
   return production_image().put_u8(258U, 1U).seal(kListReqDf);
}

EepromImage both_lists_broken()
{
   return production_image().break_crc(kListTableIdent).break_crc(kListSystem);
}

// ---------------------------------------------------------------------------
// The handshake at the device: the write lands between "vmkd" and "lock"
// (else the chip would drop it and the CRC would not match), the protection
// is on again afterwards, and an unlocked device gets no lock words, unless
// a writer killed while the protection was lifted left its marker in the
// run-time directory (./run for the test build). An unlocked device needs
// none; a locked one is never lifted without it.

enum class RunDir
{
   kNone,
   kEmpty,
   kMarker  // holds the marker for the device's lock file
};

struct HandshakeCase
{
   const char * name;
   std::vector<std::string> options;
   EepromImage (*before)();
   std::vector<std::string> args;
   const char * output;
   const char * shape;
   EepromImage (*after)();
   const char * lock;
   RunDir run_dir;
};

void PrintTo(const HandshakeCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceHandshake = DeviceTestWithParam<HandshakeCase>;

TEST_P(DeviceHandshake, WritesOnlyWhileLifted)
{
   const HandshakeCase & c = GetParam();
   SimulatedDevice device(c.before(), c.options);
   const TempDir & dir = device.sandbox().dir;
   if (c.run_dir == RunDir::kNone)
   {
      ASSERT_EQ(rmdir(dir.path("run").c_str()), 0);
   }
   if (c.run_dir == RunDir::kMarker)
   {
      // As a writer killed while the protection was lifted leaves it.
      char marker[gu32_MarkerPathSize];
      ASSERT_TRUE(m_marker_path(device.lock_path().c_str(), marker));
      ScopedChdir in_dir(dir.path());
      ASSERT_EQ(m_marker_set(device.lock_path().c_str()), 0);
      ASSERT_TRUE(dir.exists(marker));
   }

   expect_run(device.run(c.args), c.output, 0);

   EXPECT_EQ(write_shape(device.log_lines()), c.shape);
   EXPECT_TRUE(same_bytes(device.image(), c.after().bytes));
   EXPECT_EQ(device.lock(), c.lock);
   if (c.run_dir != RunDir::kNone)
   {
      EXPECT_EQ(rmdir(dir.path("run").c_str()), 0) << "a marker was left behind";
   }
}

const HandshakeCase kHandshakeCases[] = {
   {"Unlocked",
    {"--lock", "unlocked"},
    production_image,
    {"-w", "udreqdf", "1"},
    "",
    "W",
    flag_written,
    "unlocked\n",
    RunDir::kNone},
   {"LockedClearsItsMarker",
    {},
    production_image,
    {"-w", "udreqdf", "1"},
    "",
    "vmkd W lock",
    flag_written,
    "locked\n",
    RunDir::kEmpty},
   {"UnlockedOnPurpose",
    {"--lock", "unlocked"},
    production_image,
    {"-w", "udreqdf", "1"},
    "",
    "W",
    flag_written,
    "unlocked\n",
    RunDir::kEmpty},
   // Restored first, then lifted and restored again around the write.
   {"UnlockedByAKilledWriter",
    {"--lock", "unlocked"},
    production_image,
    {"-w", "udreqdf", "1"},
    "write protection restored: an interrupted write had left it lifted\n",
    "lock vmkd W lock",
    flag_written,
    "locked\n",
    RunDir::kMarker},
   {"RepairOfBothLists",
    {},
    both_lists_broken,
    {"-f", "all"},
    "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=0\nList \"SYSTEM\" has CRC errors, rewrite: ret=0\n",
    "vmkd W lock vmkd W lock",
    production_image,
    "locked\n",
    RunDir::kEmpty},
};

INSTANTIATE_TEST_SUITE_P(DeviceHandshake, DeviceHandshake, testing::ValuesIn(kHandshakeCases),
                         [](const testing::TestParamInfo<HandshakeCase> & info)
                         { return std::string(info.param.name); });

// The marker around the handshake on a switch that refuses or is slow: set
// before "vmkd" is sent, kept when "lock" was refused, cleared only once
// "lock" was taken.
class DeviceMarker : public DeviceTest
{
 protected:
   static bool marker_present(const SimulatedDevice & device)
   {
      const ScopedChdir in_dir(device.sandbox().dir.path());
      return m_marker_present(device.lock_path().c_str());
   }
};

TEST_F(DeviceMarker, KeptWhenLockIsRefused)
{
   SimulatedDevice device(production_image(), {"--refuse-word", "lock"});

   // The detail names the refusal; no "configuration error" contradicts the
   // write that was stored.
   expect_run(device.run({"-w", "udreqdf", "1"}),
              "could not write to lock file\n" +
                 fault(device,
                       "written and verified, but the protection could not be restored: the switch refused \"lock\" "
                       "(Input/output error)",
                       ""),
              1);

   EXPECT_EQ(write_shape(device.log_lines()), "vmkd W lock:EIO");
   EXPECT_TRUE(marker_present(device));
}

// A refused lift lifted nothing: no marker is left to relock a protection
// someone lifts later on purpose, and the line says the switch refused.
TEST_F(DeviceMarker, NoneWhenTheLiftIsRefused)
{
   SimulatedDevice device(production_image(), {"--refuse-word", "vmkd"});
   RunOptions image;
   image.program = ZEL_IMAGE_TEST_PROGRAM;

   expect_run(device.run({"-w", "udreqdf", "1"}),
              "could not write to lock file\n" +
                 fault(device, "the switch refused to lift the protection (Input/output error); nothing written", ""),
              1);
   const RunResult live = device.sandbox().run({"write", "udreqdf=1"}, image);
   EXPECT_EQ(live.status, 1);
   EXPECT_EQ(live.errors, "zel_eep_image: " + device.lock_path() +
                             ": could not write to lock file\nzel_eep_image: " + device.eeprom_path() +
                             ": the switch refused to lift the protection (Input/output error); nothing written\n");

   EXPECT_EQ(write_shape(device.log_lines()), "vmkd:EIO vmkd:EIO");
   EXPECT_EQ(device.image(), production_image().bytes);
   EXPECT_EQ(rmdir(device.sandbox().dir.path("run").c_str()), 0) << "a marker was left behind";
}

// A writer that cannot record the marker (here a user who may write the
// device but not the run-time directory) lifts nothing and says why.
TEST_F(DeviceMarker, NoLiftWithoutIt)
{
   SimulatedDevice device(production_image());
   device.let_others_in();
   ASSERT_EQ(chmod(device.eeprom_path().c_str(), 0666), 0);
   ASSERT_EQ(chmod(device.lock_path().c_str(), 0666), 0);
   RunOptions image = as_nobody();
   image.program = ZEL_IMAGE_TEST_PROGRAM;
   const std::string why = "the protection was not lifted: no marker can be recorded in run (Permission denied); "
                           "nothing written";

   expect_run(device.sandbox().run({"-w", "ecuudcounter", "9"}, as_nobody()), fault(device, why, ""), 1);
   const RunResult live = device.sandbox().run({"write", "ecuudcounter=9"}, image);
   EXPECT_EQ(live.status, 1);
   EXPECT_EQ(live.errors, "zel_eep_image: " + device.eeprom_path() + ": " + why + "\n");

   EXPECT_EQ(write_shape(device.log_lines()), "");
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(device.image(), production_image().bytes);
}

// A marker applies to the device it was made for: a device started anew
// on the same mountpoint has the same device and inode numbers, but its
// switch, lifted on purpose here, is left alone.
TEST_F(DeviceMarker, OnlyForTheDeviceItWasMadeFor)
{
   if (kToolIsEmulated)
   {
      GTEST_SKIP() << "the emulator tells no mount identity";
   }
   SimulatedDevice device(production_image());
   {
      const ScopedChdir in_dir(device.sandbox().dir.path());
      ASSERT_EQ(m_marker_set(device.lock_path().c_str()), 0);
   }
   device.restart({"--lock", "unlocked"});

   expect_run(device.run({"-w", "udreqdf", "1"}), "", 0);

   EXPECT_EQ(write_shape(device.log_lines()), "W");
   EXPECT_EQ(device.lock(), "unlocked\n");
}

// A writer killed while the protection was lifted: whatever the next
// writer then does (refuses its input, refuses the change, only shows it),
// it restores the protection first and says so.
struct LeftLiftedCase
{
   const char * name;
   bool image_tool;
   std::vector<std::string> args;
   int status;
   const char * then;  // the line after the restore's, on the program's usual stream
};

void PrintTo(const LeftLiftedCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLeftLifted = DeviceTestWithParam<LeftLiftedCase>;

TEST_P(DeviceLeftLifted, RestoredBeforeAnythingElse)
{
   const LeftLiftedCase & c = GetParam();
   SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   {
      const ScopedChdir in_dir(device.sandbox().dir.path());
      ASSERT_EQ(m_marker_set(device.lock_path().c_str()), 0);
   }
   RunOptions options;
   if (c.image_tool)
   {
      options.program = ZEL_IMAGE_TEST_PROGRAM;
   }

   const RunResult r = device.sandbox().run(c.args, options);

   const std::string restored = "write protection restored: an interrupted write had left it lifted\n";
   EXPECT_EQ(c.image_tool ? r.errors : r.output, (c.image_tool ? "zel_eep_image: " + restored : restored) + c.then);
   EXPECT_EQ(r.status, c.status);
   EXPECT_EQ(write_shape(device.log_lines()), "lock");
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(device.image(), production_image().bytes);
   EXPECT_EQ(rmdir(device.sandbox().dir.path("run").c_str()), 0) << "the marker was left behind";
}

const LeftLiftedCase kLeftLiftedCases[] = {
   {"ToolBadValue", false, {"-w", "udreqdf", "x"}, 1, "error: value to write invalid (numbers only)\n"},
   {"ToolRepairOfValidLists",
    false,
    {"-f", "all"},
    0,
    "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n"},
   {"ImageToolIdentityRefused",
    true,
    {"write", "system.intsrn=IS9"},
    2,
    "zel_eep_image: system.intsrn: the unit's identity; changed only with --identity, nothing written\n"},
   {"ImageToolUnknownField", true, {"write", "nosuchfield=1"}, 2, "zel_eep_image: nosuchfield: unknown field\n"},
   {"ImageToolMissingDescription",
    true,
    {"write", "--description", "missing.json"},
    2,
    "zel_eep_image: missing.json: No such file or directory\n"},
   {"ImageToolDryRun", true, {"write", "--dry-run", "udreqdf=1"}, 0, ""},
   {"ImageToolResealUnknownList", true, {"reseal", "nolist"}, 2, "zel_eep_image: nolist: unknown list\n"},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLeftLifted, testing::ValuesIn(kLeftLiftedCases),
                         [](const testing::TestParamInfo<LeftLiftedCase> & info) { return info.param.name; });

// A writer killed while "vmkd" is on its way: the switch ends up lifted,
// and the marker set before tells the next writer to restore it, whatever
// path that writer's configuration spells.
TEST_F(DeviceMarker, SetBeforeTheProtectionIsLifted)
{
   SimulatedDevice device(production_image(), {"--lock-delay-ms", "500"});
   const TempDir & dir = device.sandbox().dir;

   ToolProcess writer = device.sandbox().start({"-w", "udreqdf", "1"});
   ASSERT_TRUE(device.wait_for_log("lock read"));
   std::this_thread::sleep_for(std::chrono::milliseconds(200));
   ASSERT_TRUE(writer.signal(SIGKILL));
   EXPECT_EQ(writer.wait().signal, SIGKILL);
   ASSERT_TRUE(device.wait_for_log("lock write vmkd"));
   EXPECT_EQ(device.lock(), "unlocked\n");

   // The next writer names the lock file through a linked folder: the same
   // file, so the same marker.
   ASSERT_EQ(symlink(device.mountpoint().c_str(), dir.path("link").c_str()), 0);
   device.sandbox().set_config(device.sandbox().config_for(device.eeprom_path(), dir.path("link/./lock")));
   expect_run(device.run({"-w", "udreqdf", "2"}),
              "write protection restored: an interrupted write had left it lifted\n", 0);
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_FALSE(marker_present(device));
   EXPECT_EQ(rmdir(dir.path("run").c_str()), 0) << "a marker was left behind";
}

// ---------------------------------------------------------------------------
// A read fault at each of the SYSTEM list's 16 chunks: the error line, exit
// status 1, and the lock never touched.

constexpr int kSystemChunks = 16;

using DeviceFault = DeviceTest;

using DeviceReadFault = DeviceTestWithParam<int>;

TEST_P(DeviceReadFault, ReportsNoActivity)
{
   SimulatedDevice device(production_image(), {"--fail-read", std::to_string(GetParam())});

   // The first line names the chunk's address, which differs per chunk.
   const RunResult r = device.run({"-r", "system"});
   const std::string start = "error: " + device.eeprom_path() + ": reading SYSTEM at address ";
   EXPECT_EQ(r.output.rfind(start, 0U), 0U) << r.output;
   EXPECT_NE(r.output.find(": Input/output error\n" + std::string(kReadFault)), std::string::npos) << r.output;
   EXPECT_EQ(r.status, 1);

   EXPECT_EQ(write_shape(device.log_lines()), "");
   EXPECT_EQ(device.lock(), "locked\n");
}

INSTANTIATE_TEST_SUITE_P(DeviceReadFault, DeviceReadFault, testing::Range(1, kSystemChunks + 1),
                         [](const testing::TestParamInfo<int> & info) { return "Chunk" + std::to_string(info.param); });

// The range above covers every chunk: a fault after the last is not seen.
TEST_F(DeviceFault, ReadAfterTheLastChunkIsNotSeen)
{
   SimulatedDevice device(production_image(), {"--fail-read", std::to_string(kSystemChunks + 1)});

   const RunResult r = device.run({"-r", "system"});

   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.output.rfind("List 'System':\n", 0U), 0U) << r.output;
   const std::vector<std::string> lines = device.log_lines();
   EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(), [](const std::string & l) { return l.rfind("eeprom read", 0U) == 0U; }),
      kSystemChunks);
}

// ---------------------------------------------------------------------------
// A write fault at each chunk of the ECU list's write (status word, counter
// word, CRC word) under "locked": the error line, exit status 1, the
// protection restored, and the EEPROM as far as the write came. The fourth
// call does not come: the write succeeds. A device that reports a failed
// write only when the descriptor is closed (--fail-close) fails the same
// chunk the same way: the tool closes a copy of its descriptor after each
// one, and what the device took stays.

struct WriteFaultCase
{
   const char * option;
   int call;
   const char * what;  // the failed transfer, or "" on success
   int status;
   const char * shape;
   EepromImage (*after)();
};

void PrintTo(const WriteFaultCase & c, std::ostream * os)
{
   *os << c.option << " " << c.call;
}

using DeviceWriteFault = DeviceTestWithParam<WriteFaultCase>;

TEST_P(DeviceWriteFault, RestoresProtection)
{
   const WriteFaultCase & c = GetParam();
   SimulatedDevice device(production_image(), {c.option, std::to_string(c.call)});

   expect_run(device.run({"-w", "ecuudcounter", "7"}), (c.status == 0) ? "" : fault(device, c.what, kWriteFault),
              c.status);

   EXPECT_EQ(write_shape(device.log_lines()), c.shape);
   EXPECT_TRUE(same_bytes(device.image(), c.after().bytes));
   EXPECT_EQ(device.lock(), "locked\n");
}

// The counter stored, its list's CRC word not: the next read sees a CRC error.
EepromImage counter_without_crc()
{
   return production_image().put_le16(452U, 7U);
}

EepromImage counter_written()
{
   return production_image().put_le16(452U, 7U).seal(kListEcuUpdate);
}

const WriteFaultCase kWriteFaultCases[] = {
   {"--fail-write", 1, "writing ZelEcuUpdate at address 450: Input/output error", 1, "vmkd EIO lock", production_image},
   {"--fail-write", 2, "writing ZelEcuUpdate at address 452: Input/output error", 1, "vmkd W EIO lock",
    production_image},
   {"--fail-write", 3, "writing ZelEcuUpdate at address 448: Input/output error", 1, "vmkd W EIO lock",
    counter_without_crc},
   {"--fail-write", 4, "", 0, "vmkd W lock", counter_written},
   {"--fail-close", 1, "writing ZelEcuUpdate at address 450: Input/output error", 1, "vmkd W lock", production_image},
   {"--fail-close", 2, "writing ZelEcuUpdate at address 452: Input/output error", 1, "vmkd W lock",
    counter_without_crc},
   {"--fail-close", 3, "writing ZelEcuUpdate at address 448: Input/output error", 1, "vmkd W lock", counter_written},
   {"--fail-close", 4, "", 0, "vmkd W lock", counter_written},
};

INSTANTIATE_TEST_SUITE_P(DeviceWriteFault, DeviceWriteFault, testing::ValuesIn(kWriteFaultCases),
                         [](const testing::TestParamInfo<WriteFaultCase> & info)
                         {
                            // "--fail-write" and "--fail-close": WriteCallN and CloseCallN
                            std::string kind = std::string(info.param.option).substr(std::strlen("--fail-"));
                            kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
                            return kind + "Call" + std::to_string(info.param.call);
                         });

// ---------------------------------------------------------------------------
// A protection line stuck on: the switch reads "unlocked" after "vmkd", but
// the chip refuses the write. The tool reports it and restores the switch.

TEST_F(DeviceFault, StuckProtectionRefusesWrite)
{
   SimulatedDevice device(production_image(), {"--stuck-wp", "--wp", "refuse"});

   expect_run(device.run({"-w", "udreqdf", "1"}),
              fault(device, "writing UpdateReqDF at address 258: Read-only file system", kWriteFault), 1);

   EXPECT_EQ(write_shape(device.log_lines()), "vmkd EROFS lock");
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));
   EXPECT_EQ(device.lock(), "locked\n");
}
// ---------------------------------------------------------------------------
// The tool ended by a signal part-way through a slow read: it prints nothing
// and the device is left as it was.

TEST_F(DeviceFault, TerminatedMidReadLeavesDeviceAlone)
{
   SimulatedDevice device(production_image(), {"--delay-ms", "100"});
   ToolProcess tool = device.sandbox().start({"-r", "system"});
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while (device.log_lines().empty() && (std::chrono::steady_clock::now() < deadline))
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   ASSERT_TRUE(tool.signal(SIGTERM));

   const RunResult r = tool.wait();

   EXPECT_EQ(r.signal, SIGTERM);
   EXPECT_EQ(r.output, "");
   const std::vector<std::string> lines = device.log_lines();
   EXPECT_LT(lines.size(), static_cast<size_t>(kSystemChunks)) << "the tool was not stopped part-way";
   EXPECT_EQ(write_shape(lines), "");
   EXPECT_EQ(device.lock(), "locked\n");
}
}  // namespace
