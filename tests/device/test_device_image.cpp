// zel_eep_image on the live EEPROM: "show" takes the lock the tool's reads
// take, so while the tool writes lists over a slow bus it never reports a
// list damaged that the tool wrote whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "simulated_device.h"

namespace
{
using DeviceImage = DeviceTest;

TEST_F(DeviceImage, ShowNeverSeesAListTheToolIsWriting)
{
   // Each list write is several write calls of 10 ms (data, then the CRC
   // word), so an unlocked read lands between them again and again.
   SimulatedDevice device(production_image(), {"--delay-ms", "10", "--lock", "unlocked"});
   const int writes = kSampleLongRuns ? 6 : 15;
   std::atomic<bool> writing{true};
   std::thread writer(
      [&]
      {
         for (int value = 1; value <= writes; ++value)
         {
            EXPECT_EQ(device.run({"-w", "ecuudcounter", std::to_string(value)}).status, 0);
            EXPECT_EQ(device.run({"-w", "udreqdf", std::to_string(value % 2)}).status, 0);
         }
         writing = false;
      });
   RunOptions options;
   options.program = ZEL_IMAGE_PROGRAM;
   int shows = 0;
   while (writing)
   {
      const RunResult r = device.sandbox().run({"check", device.eeprom_path()}, options);
      EXPECT_EQ(r.status, 0) << r.output << r.errors;
      ++shows;
   }
   writer.join();
   EXPECT_GT(shows, 1);
   EXPECT_EQ(device.run({"-r", "ecuudcounter"}).output, std::to_string(writes) + "\n");
}
}  // namespace
