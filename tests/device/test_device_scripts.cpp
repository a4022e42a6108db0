// Scripts that span calls, on the simulated device over a slow bus: a
// script's own lock makes a read and a write one unit, a stream of readers
// cannot hold a write off, and a writer killed while the protection was
// lifted costs no more than its own write: the next write restores the
// protection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "concurrent_updates.h"
#include "eeprom_image.h"
#include "simulated_device.h"

namespace
{
using Clock = std::chrono::steady_clock;

class DeviceScripts : public DeviceTest
{
};

TEST_F(DeviceScripts, IncrementsUnderTheScriptsOwnLock)
{
   SimulatedDevice dev(production_image().put_le16(450U, 0U).put_le16(452U, 0U).seal(kListEcuUpdate),
                       {"--delay-ms", "2"});

   expect_locked_increments(dev.sandbox(), dev.eeprom_path(), kSampleLongRuns ? 10 : 50);

   EXPECT_EQ(dev.lock(), "locked\n");
}

// Four monitors poll the system record while the updater sets a flag 20
// times: every write gets through within the tool's 5-second wait.
TEST_F(DeviceScripts, WritesGetThroughFourPollingReaders)
{
   SimulatedDevice dev(production_image(), {"--delay-ms", "20"});
   std::atomic<bool> polling{true};
   std::atomic<int> reads{0};
   std::atomic<int> failed_reads{0};
   std::vector<std::thread> readers;
   for (int i = 0; i < 4; ++i)
   {
      readers.emplace_back(
         [&]()
         {
            while (polling)
            {
               const RunResult r = dev.run({"-r", "system"});
               ++reads;
               failed_reads += (r.status == 0) ? 0 : 1;
            }
         });
   }
   // The readers hold the EEPROM before the first write comes.
   const auto start = Clock::now();
   while ((reads < 4) && (Clock::now() - start < std::chrono::seconds(60)))
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
   }

   const int writes = 20;
   int written = 0;
   for (int value = 1; value <= writes; ++value)
   {
      const RunResult w = dev.run({"-w", "udrequsb", std::to_string(value)});
      const RunResult r = dev.run({"-r", "udrequsb"});
      EXPECT_EQ(w.output, "") << "write " << value;
      EXPECT_EQ(r.output, std::to_string(value) + "\n") << "read back " << value;
      written += ((w.status == 0) && (r.output == std::to_string(value) + "\n")) ? 1 : 0;
   }
   polling = false;
   for (std::thread & reader : readers)
   {
      reader.join();
   }
   EXPECT_EQ(written, writes);
   EXPECT_EQ(failed_reads, 0) << "of " << reads << " reads";
   EXPECT_EQ(dev.lock(), "locked\n");
}

// SIGKILL cannot be held back: killed at the wrong moment, a writer leaves
// the switch reading "unlocked" and its list old, new or failing its CRC.
// The next write must leave the protection on and the list valid, whatever
// the kill left.
TEST_F(DeviceScripts, NextWriteRestoresTheProtectionAfterAKill)
{
   const std::vector<std::string> slow_bus = {"--delay-ms", "10"};
   const std::vector<std::string> write = {"-w", "ecuudcounter", "1000"};
   double run_seconds = 0.0;
   {
      SimulatedDevice dev(production_image(), slow_bus);
      const auto start = Clock::now();
      expect_run(dev.run(write), "", 0);
      run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
   }

   // Kills the writer at the moment `wait` returns, then checks that the
   // next write leaves the protection on and the list valid; counts the
   // kills that left the switch lifted.
   int left_unlocked = 0;
   const auto kill_then_write = [&](const std::function<void(const SimulatedDevice &)> & wait)
   {
      SimulatedDevice dev(production_image(), slow_bus);
      {
         ToolProcess tool = dev.sandbox().start(write);
         wait(dev);
         (void)tool.signal(SIGKILL);
         (void)tool.wait();
      }
      const bool lifted = dev.lock() == "unlocked\n";
      left_unlocked += lifted ? 1 : 0;
      // Restored first, and said, where the kill left it lifted.
      expect_run(dev.run({"-w", "ecuudcounter", "7"}),
                 lifted ? "write protection restored: an interrupted write had left it lifted\n" : "", 0);
      EXPECT_EQ(dev.lock(), "locked\n");
      expect_run(dev.run({"-r", "ecuudcounter"}), "7\n", 0);
   };

   const int points = kSampleLongRuns ? 8 : 16;
   for (int point = 0; point < points; ++point)
   {
      const double delay = run_seconds * point / points;
      SCOPED_TRACE("killed after " + std::to_string(delay) + " s");
      kill_then_write([delay](const SimulatedDevice &)
                      { std::this_thread::sleep_for(std::chrono::duration<double>(delay)); });
   }
   // One kill inside the window for certain, whatever the load: as soon
   // as the device took the lift word.
   kill_then_write([](const SimulatedDevice & dev) { EXPECT_TRUE(dev.wait_for_log("lock write vmkd")); });
   // Else the sweep never reached the window it is about.
   EXPECT_GT(left_unlocked, 0);
}
}  // namespace
