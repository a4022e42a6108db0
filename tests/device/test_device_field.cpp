// The tool in the field, on the simulated device: the write protection is
// back after every signal that ends a write, a protection that did not lift
// is caught by reading the list back, a power cut part-way through a list
// write never leaves a valid CRC over mixed data, and update scripts running
// at the same time over a slow bus lose nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "concurrent_updates.h"
#include "eeprom_image.h"
#include "simulated_device.h"

namespace
{
using Clock = std::chrono::steady_clock;
using ImageBuilder = EepromImage (*)();

EepromImage production()
{
   return production_image();
}

// A list's stored bytes, CRC word first, read through the mounted device.
std::vector<uint8_t> list_on_device(const SimulatedDevice & dev, uint32_t list)
{
   std::vector<uint8_t> bytes(kLists[list].end - kLists[list].crc);
   const int fd = open(dev.eeprom_path().c_str(), O_RDONLY);
   const ssize_t got = (fd < 0) ? -1 : pread(fd, bytes.data(), bytes.size(), kLists[list].crc);
   if (fd >= 0)
   {
      close(fd);
   }
   EXPECT_EQ(got, static_cast<ssize_t>(bytes.size())) << "reading " << kLists[list].name << " from the device";
   return bytes;
}

std::vector<uint8_t> list_in(const EepromImage & image, uint32_t list)
{
   return std::vector<uint8_t>(image.bytes.begin() + kLists[list].crc, image.bytes.begin() + kLists[list].end);
}

bool crc_is_valid(const std::vector<uint8_t> & list)
{
   const uint16_t stored = static_cast<uint16_t>(list[0] | (list[1] << 8U));
   return stored == reference_crc(list.data() + 2, list.size() - 2U);
}

// ---------------------------------------------------------------------------
// Signals: sent at many points of a write under "locked" on a slow bus. The
// ending signals are held while the protection is lifted, so afterwards the
// protection is on and the list holds the old or the new value, never a
// half-written list.

class DeviceSignals : public DeviceTestWithParam<int>
{
};

TEST_P(DeviceSignals, ProtectionIsBackAfterEverySignal)
{
   const int signal = GetParam();
   const std::vector<std::string> slow_bus = {"--delay-ms", "10"};
   const std::vector<std::string> write = {"-w", "ecuudcounter", "1000"};
   const EepromImage before = production_image();
   const EepromImage after = production_image().put_le16(452U, 1000U).seal(kListEcuUpdate);

   double run_seconds = 0.0;
   {
      SimulatedDevice dev(before, slow_bus);
      const auto start = Clock::now();
      expect_run(dev.run(write), "", 0);
      run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
   }

   const int points = kSampleLongRuns ? 8 : 16;
   int ended_by_signal = 0;
   for (int point = 0; point < points; ++point)
   {
      const double delay = run_seconds * point / points;
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay) + " s");
      SimulatedDevice dev(before, slow_bus);
      ToolProcess tool = dev.sandbox().start(write);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      // Sent while the protection is lifted, the signal is held until it
      // is restored and must then end the tool, which still has the list
      // to read back. A tool that ended between the look at the switch and
      // the signal (a loaded machine can hold the test up that long) proves
      // nothing either way.
      bool lifted = dev.lock() == "unlocked\n";
      siginfo_t ended = {};
      lifted = lifted && (waitid(P_PID, static_cast<id_t>(tool.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0) &&
               (ended.si_pid == 0);
      (void)tool.signal(signal);
      const RunResult r = tool.wait();

      if (r.signal == signal)
      {
         ++ended_by_signal;
      }
      else
      {
         EXPECT_FALSE(lifted) << "the held signal was lost";
         expect_run(r, "", 0);
      }
      EXPECT_EQ(dev.lock(), "locked\n");
      const std::vector<uint8_t> list = list_on_device(dev, kListEcuUpdate);
      EXPECT_TRUE((list == list_in(before, kListEcuUpdate)) || (list == list_in(after, kListEcuUpdate)));
   }
   EXPECT_GT(ended_by_signal, 0) << "no signal arrived while the tool ran";
}

INSTANTIATE_TEST_SUITE_P(, DeviceSignals, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int> & info)
                         { return std::string(sigabbrev_np(info.param)); });

// ---------------------------------------------------------------------------
// A protection line that is stuck on: the switch reads "unlocked" after the
// lift word, the chip acknowledges every write and stores nothing. Only the
// read-back shows it.

struct StuckCase
{
   const char * name;
   ImageBuilder initial;
   std::vector<std::string> args;
   std::string output;
   int status;
};

void PrintTo(const StuckCase & c, std::ostream * os)
{
   *os << c.name;
}

class DeviceStuckProtection : public DeviceTestWithParam<StuckCase>
{
};

TEST_P(DeviceStuckProtection, ReadBackReportsTheLostWrite)
{
   const StuckCase & c = GetParam();
   SimulatedDevice dev(c.initial(), {"--stuck-wp"});

   // "{E}" stands for the EEPROM file.
   std::string output = c.output;
   const size_t at = output.find("{E}");
   if (at != std::string::npos)
   {
      output.replace(at, 3U, dev.eeprom_path());
   }
   expect_run(dev.run(c.args), output, c.status);

   EXPECT_EQ(dev.lock(), "locked\n");
   EXPECT_EQ(dev.image(), c.initial().bytes);
}

// The list read back different is named before the documented line.
std::string read_back_differs(const char * list)
{
   return "error: {E}: " + std::string(list) +
          " read back differs from what was written\nerror: could not write desired entry: read / write error\n";
}

const StuckCase kStuckCases[] = {
   {"Flag", production, {"-w", "udreqdf", "1"}, read_back_differs("UpdateReqDF"), 1},
   {"EcuWord", production, {"-w", "ecuudstatus", "7"}, read_back_differs("ZelEcuUpdate"), 1},
   {"ClearStatus", production, {"-w", "udstat", "0"}, read_back_differs("UpdateStatus"), 1},
   // The TABLE_IDENT line never decides the repair's exit status.
   {"RepairTableIdent",
    [] { return production_image().break_crc(kListTableIdent); },
    {"-f", "all"},
    "List \"TABLE_IDENT\" has CRC errors, rewrite: ret=-7\nList \"SYSTEM\" read without errors\n",
    0},
   {"RepairSystem",
    [] { return production_image().break_crc(kListSystem); },
    {"-f", "all"},
    "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" has CRC errors, rewrite: ret=-7\n",
    1},
};

INSTANTIATE_TEST_SUITE_P(, DeviceStuckProtection, testing::ValuesIn(kStuckCases),
                         [](const testing::TestParamInfo<StuckCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Power cut at every byte of a list write: the command fails, and on the
// freshly mounted device the list holds its old bytes, or its new bytes with
// a valid CRC, or fails its CRC (then a read reports the checksum error).
// Variables are written first and the CRC word last, so a valid CRC over a
// mix of old and new data would be a fault.

struct CutList
{
   uint32_t list;
   std::vector<std::string> read;  // reads the list; empty when no entry does
};

struct CutCase
{
   const char * name;
   ImageBuilder initial;
   ImageBuilder written;  // the image after the uninterrupted command
   std::vector<std::string> args;
   std::vector<CutList> lists;  // in the order the command writes them
};

void PrintTo(const CutCase & c, std::ostream * os)
{
   *os << c.name;
}

class DevicePowerCut : public DeviceTestWithParam<CutCase>
{
};

// Bytes the command writes in all: each list's data and CRC word.
uint32_t bytes_written(const CutCase & c)
{
   uint32_t total = 0U;
   for (const CutList & l : c.lists)
   {
      total += kLists[l.list].end - kLists[l.list].crc;
   }
   return total;
}

TEST_P(DevicePowerCut, NeverAValidCrcOverMixedData)
{
   const CutCase & c = GetParam();
   const EepromImage initial = c.initial();
   const EepromImage written = c.written();
   const uint32_t total = bytes_written(c);
   const uint32_t step = kSampleLongRuns ? 7U : 1U;

   for (uint32_t cut = 0U; cut < total; cut += step)
   {
      SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes");
      SimulatedDevice dev(initial, {"--cut-after", std::to_string(cut)});
      const RunResult r = dev.run(c.args);
      EXPECT_EQ(r.status, 1) << r.output;

      dev.restart({});
      for (const CutList & l : c.lists)
      {
         SCOPED_TRACE(kLists[l.list].name);
         const std::vector<uint8_t> list = list_on_device(dev, l.list);
         const bool valid = crc_is_valid(list);
         if (valid)
         {
            EXPECT_TRUE((list == list_in(initial, l.list)) || (list == list_in(written, l.list)))
               << "valid CRC over a mix of old and new data";
         }
         if (!l.read.empty())
         {
            const RunResult read = dev.run(l.read);
            EXPECT_EQ(read.status, valid ? 0 : 1) << read.output;
            if (!valid)
            {
               EXPECT_EQ(read.output, "error: checksum invalid for desired entry\n");
            }
         }
      }
   }
}

const CutCase kCutCases[] = {
   {"FlagDataflash",
    production,
    [] { return production_image().put_u8(258U, 1U).seal(kListReqDf); },
    {"-w", "udreqdf", "1"},
    {{kListReqDf, {"-r", "udreqdf"}}}},
   {"FlagTftp",
    production,
    [] { return production_image().put_u8(290U, 0xA5U).seal(kListReqTftp); },
    {"-w", "udreqtftp", "0xA5"},
    {{kListReqTftp, {"-r", "udreqtftp"}}}},
   {"FlagUsb",
    production,
    [] { return production_image().put_u8(226U, 7U).seal(kListReqUsb); },
    {"-w", "udrequsb", "7"},
    {{kListReqUsb, {"-r", "udrequsb"}}}},
   {"EcuStatus",
    production,
    [] { return production_image().put_le16(450U, 0xBEEFU).seal(kListEcuUpdate); },
    {"-w", "ecuudstatus", "48879"},
    {{kListEcuUpdate, {"-r", "ecuudstatus"}}}},
   {"EcuCounter",
    production,
    [] { return production_image().put_le16(452U, 0x1234U).seal(kListEcuUpdate); },
    {"-w", "ecuudcounter", "4660"},
    {{kListEcuUpdate, {"-r", "ecuudcounter"}}}},
   {"ClearStatus",
    production,
    [] { return production_image().put(320U, std::vector<uint8_t>(96U, 0U)); },
    {"-w", "udstat", "0"},
    {{kListUpdateStatus, {"-r", "udstat"}}}},
   // Both lists damaged: the cut lands in the TABLE_IDENT rewrite or in the
   // SYSTEM rewrite after it, and every later write fails too, so the
   // SYSTEM line always reports the failure. A SYSTEM list with plausible
   // content reads despite its CRC, so it is judged by its bytes alone.
   {"RepairBothLists",
    [] { return production_image().put_le16(58U, 40U).put_u8(97U, 9U); },
    [] { return production_image().put_u8(97U, 9U).seal(kListSystem); },
    {"-f", "all"},
    {{kListTableIdent, {}}, {kListSystem, {}}}},
};

INSTANTIATE_TEST_SUITE_P(, DevicePowerCut, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Update scripts at the same time on a slow bus.

class DeviceInstances : public DeviceTest
{
};

TEST_F(DeviceInstances, ConcurrentUpdatesOnASlowBus)
{
   SimulatedDevice dev(production_image(), {"--delay-ms", "1"});

   expect_concurrent_updates_serialised(dev.sandbox(), kSampleLongRuns ? 30 : 150);

   EXPECT_EQ(dev.lock(), "locked\n");
}

// Calls that one script runs at the same time under its lock on the EEPROM
// take turns on the slow bus too: no value lost, no list torn.
TEST_F(DeviceInstances, CallsUnderOneCallersLockTakeTurns)
{
   SimulatedDevice dev(production_image(), {"--delay-ms", "1"});
   const int rounds = kSampleLongRuns ? 3 : 8;

   expect_siblings_take_turns(dev.sandbox(), dev.eeprom_path(), {"udreqdf", "ecuudcounter"}, rounds);
   expect_siblings_take_turns(dev.sandbox(), dev.eeprom_path(), {"ecuudstatus", "ecuudcounter"}, rounds);

   EXPECT_EQ(dev.lock(), "locked\n");
}

// Writers go first also where open-file-description locks are missing
// (the tool built with them failing): the gate is then a flock on a
// run-time file, and a writer gets through four reading loops.
TEST_F(DeviceInstances, WriterGetsThroughReadingLoopsWithoutRecordLocks)
{
   SimulatedDevice dev(production_image(), {"--delay-ms", "3"});
   const Sandbox & box = dev.sandbox();
   RunOptions tool;
   tool.program = ZEL_CLI_TOOL_NO_OFD;

   expect_writes_through_reading_loops(box, tool);

   EXPECT_EQ(dev.lock(), "locked\n");
}
}  // namespace
