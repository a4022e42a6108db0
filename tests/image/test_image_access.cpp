// zel_eep_image on the configured EEPROM as the access layer lets it: every
// error on standard error and nothing on standard output (scripts capture
// show --json and where), reads that need read access only, and files of
// the wrong kind refused at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "image_runner.h"

namespace
{
RunResult run_live_image(const Sandbox & box, const std::vector<std::string> & args, RunOptions options = {})
{
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return box.run(args, options);
}

void expect_error(const RunResult & r, const std::string & errors, int status)
{
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.errors, errors);
   EXPECT_EQ(r.status, status);
}

const std::vector<std::vector<std::string>> kLiveCommands = {
   {"show"},
   {"show", "--json"},
   {"check"},
   {"where"},
   {"where", "eeprom"},
   {"read", "backup.bin"},
   {"write", "udreqdf=1"},
};

// A configuration error of the tool's reader is the image tool's error.
TEST(ImageAccess, ConfigurationErrorsGoToStandardError)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_config("lock_file = x\n");
   for (const std::vector<std::string> & args : kLiveCommands)
   {
      SCOPED_TRACE(args[0]);
      expect_error(run_live_image(box, args),
                   "zel_eep_image: configuration: entry eeprom_file not found in config file\n", 1);
   }
   RunOptions zero;
   zero.environment = {"ZEL_EEP_CONF=/dev/zero"};
   expect_error(run_live_image(box, {"where"}, zero),
                "zel_eep_image: configuration: config file /dev/zero is not a regular file\n", 1);
   EXPECT_FALSE(box.dir.exists("backup.bin"));
}

// The EEPROM must be readable and a regular file or a character device:
// a FIFO is never waited on. where only names the paths.
TEST(ImageAccess, EepromOfWrongKindIsRefusedAtOnce)
{
   Sandbox box;
   ASSERT_EQ(mkfifo(box.dir.path(kEepromFile).c_str(), 0600), 0);
   for (const std::vector<std::string> & args : kLiveCommands)
   {
      SCOPED_TRACE(args[0]);
      if (args[0] == "where")
      {
         EXPECT_EQ(run_live_image(box, args).status, 0);
         continue;
      }
      expect_error(run_live_image(box, args),
                   "zel_eep_image: " + box.dir.path(kEepromFile) + ": neither a regular file nor a character device\n",
                   1);
   }
}

// Reading needs read access only: a user who may read the EEPROM but not
// write it gets show, check and a backup; a write fails at once, naming the
// file and the reason, with the lock file and the run-time directory left
// alone.
TEST(ImageAccess, ReadOnlyEepromIsReadNotWritten)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   ASSERT_EQ(chmod(box.dir.path().c_str(), 0777), 0);
   ASSERT_EQ(chmod(box.dir.path(kEepromFile).c_str(), 0644), 0);

   const RunResult check = run_live_image(box, {"check"}, as_nobody());
   EXPECT_EQ(check.status, 0) << check.errors;
   EXPECT_EQ(run_live_image(box, {"show", "--json"}, as_nobody()).status, 0);
   EXPECT_EQ(run_live_image(box, {"read", "backup.bin"}, as_nobody()).status, 0);
   EXPECT_EQ(box.dir.read_bytes("backup.bin"), production_image().bytes);
   EXPECT_EQ(run_live_image(box, {"write", "--dry-run", "udreqdf=1"}, as_nobody()).status, 0);

   expect_error(run_live_image(box, {"write", "udreqdf=1"}, as_nobody()),
                "zel_eep_image: " + box.dir.path(kEepromFile) + ": not writable: Permission denied\n", 1);
   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EXPECT_EQ(box.lock(), "locked\n");
   EXPECT_EQ(rmdir(box.dir.path("run").c_str()), 0) << "something was left in the run-time directory";
}
}  // namespace
