// Whole-job runs on a production-like EEPROM: the paths the controller's
// scripts take every day.
#include <gtest/gtest.h>

#include "cli_harness.h"

// "-v" prints both versions and exits 0 even though the sandbox is given no EEPROM image.
TEST(CliSmoke, VersionNeedsNoConfiguration)
{
   Sandbox box;
   const RunResult r = box.run({"-v"});
   expect_run(r, "Program version: V1.04r0\nData version:    V1.02r0\n", 0);
}

TEST(CliSmoke, WriteFlagUnderLockAndReadBack)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");

   RunResult r = box.run({"-w", "udreqdf", "1"});
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.status, 0);
   const std::vector<uint8_t> stored = box.eeprom();
   // The three bytes compared end at the dataflash flag's address 258, so the check covers the new
   // value 1 and the two bytes stored just ahead of it.
   EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 256, stored.begin() + 259),
             (std::vector<uint8_t>{0x01, 0x00, 0x01}));
   // The write succeeds with the lock file reading "locked\n", and the run leaves that text
   // exactly as it found it.
   EXPECT_EQ(box.lock(), "locked\n");

   r = box.run({"-r", "udreqdf"});
   EXPECT_EQ(r.output, "1\n");
   EXPECT_EQ(r.status, 0);
}
