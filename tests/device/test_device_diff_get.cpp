// diff and get on the simulated controller: a backup against the unit
// after a write, and several fields from one read of the EEPROM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulated_device.h"

namespace
{
RunResult run_image(const SimulatedDevice & device, const std::vector<std::string> & args)
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return device.sandbox().run(args, options);
}

// The log's EEPROM reads after the first `skip` lines.
std::vector<std::string> reads_after(const SimulatedDevice & device, const size_t skip)
{
   const std::vector<std::string> lines = device.log_lines();
   std::vector<std::string> reads;
   for (size_t line = skip; line < lines.size(); ++line)
   {
      if (lines[line].rfind("eeprom read", 0U) == 0U)
      {
         reads.push_back(lines[line]);
      }
   }
   return reads;
}

using DeviceDiffGet = DeviceTest;

// Service: a backup taken, the updater writes, diff names exactly the
// written fields; a backup taken now equals the unit.
TEST_F(DeviceDiffGet, BackupAgainstTheUnitAfterAWrite)
{
   SimulatedDevice device(production_image());
   ASSERT_EQ(run_image(device, {"read", "backup.bin"}).status, 0);
   expect_run(run_image(device, {"diff", "backup.bin"}), "", 0);

   const RunResult write = run_image(device, {"write", "udreqdf=1", "image2status=FLASHED", "ecuudcounter=3"});
   ASSERT_EQ(write.status, 0) << write.errors;

   expect_run(run_image(device, {"diff", "backup.bin"}),
              "updatereqdf.udreqdf: 0 -> 1\n"
              "updatestatus.image2status: UPTODATE: flash data already up to date -> FLASHED: image flashed "
              "successfully\n",
              1);
   ASSERT_EQ(run_image(device, {"read", "now.bin"}).status, 0);
   expect_run(run_image(device, {"diff", "now.bin"}), "", 0);
   EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 2U) << "diff wrote the lock file";
}

// Several fields in one call are read in one pass, the pass show makes.
TEST_F(DeviceDiffGet, SeveralFieldsFromOneRead)
{
   SimulatedDevice device(production_image());
   size_t skip = device.log_lines().size();
   ASSERT_EQ(run_image(device, {"show"}).status, 0);
   const std::vector<std::string> one_pass = reads_after(device, skip);
   ASSERT_FALSE(one_pass.empty());

   skip = device.log_lines().size();
   expect_run(run_image(device, {"get", "image2status", "variant", "updatereqdf.udreqdf", "ecuudcounter"}),
              "UPTODATE: flash data already up to date\n1234567\n0\n3\n", 0);
   EXPECT_EQ(reads_after(device, skip), one_pass);
}
}  // namespace
