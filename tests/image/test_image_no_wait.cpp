// Names that could hold a command up: a FIFO without a writer as a
// description or an image is refused at once, and a set killed at any point
// leaves no temporary file beside the image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

#include "image_runner.h"

namespace
{
const std::string kSample = source_file("image/examples/sample.json");

TEST(ImageNoWait, FifoWithoutAWriterIsRefusedAtOnce)
{
   Sandbox box;
   ASSERT_EQ(mkfifo(box.dir.path("fifo").c_str(), 0644), 0);
   const std::vector<std::string> commands[] = {
      {"create", "fifo", "new.bin"}, {"show", "fifo"}, {"show", "--json", "fifo"}, {"check", "fifo"}};
   for (const std::vector<std::string> & args : commands)
   {
      SCOPED_TRACE(args[0]);
      const auto start = std::chrono::steady_clock::now();
      ToolProcess command = start_image(box, args);
      // A hang is ended here rather than by the suite's time-out.
      std::atomic<bool> ended{false};
      std::thread guard(
         [&command, &ended, start]()
         {
            while (!ended && ((std::chrono::steady_clock::now() - start) < std::chrono::seconds(20)))
            {
               std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!ended)
            {
               (void)command.signal(SIGKILL);
            }
         });
      const RunResult r = command.wait();
      ended = true;
      guard.join();
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "zel_eep_image: fifo: not a regular file\n");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
   }
   EXPECT_EQ(stray_files(box, {"fifo"}), std::vector<std::string>{});
}

// Killed while it writes, a set leaves the old image or the new one and
// nothing else: the temporary file has no name until just before the rename.
TEST(ImageNoWait, SetKilledAtAnyPointLeavesNoTemporaryFile)
{
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   // A set takes milliseconds, most of them waiting for the disk to take
   // the new file: the kills sweep that time in steps.
   const auto whole = std::chrono::steady_clock::now();
   expect_run(run_image(box, {"set", kEepromFile, "ecuudcounter=1"}), "", 0);
   const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - whole);
   const int kills = kSampleLongRuns ? 8 : 40;
   // Only a kill in the instant between naming the temporary file and the
   // rename can leave it, and the next write removes it: a temporary named
   // for the whole write would be left by most kills.
   int left = 0;
   for (int kill_at = 0; kill_at < kills; ++kill_at)
   {
      const auto delay = span * kill_at / kills;
      ToolProcess set = start_image(box, {"set", kEepromFile, "ecuudcounter=" + std::to_string(kill_at)});
      std::this_thread::sleep_for(delay);
      (void)set.signal(SIGKILL);
      (void)set.wait();
      const std::vector<std::string> stray = stray_files(box, {kEepromFile});
      EXPECT_LE(stray.size(), 1U) << "killed after " << delay.count() << " us";
      left += stray.empty() ? 0 : 1;
      EXPECT_EQ(box.eeprom().size(), 512U);
   }
   EXPECT_LE(left, kills / 4);
   expect_run(run_image(box, {"set", kEepromFile, "ecuudcounter=1"}), "", 0);
   EXPECT_EQ(stray_files(box, {kEepromFile}), std::vector<std::string>{});
   EXPECT_EQ(run_image(box, {"check", kEepromFile}).status, 0);
}
// A temporary file whose writer still holds it is another write under
// way, not one a SIGKILL left: it stays.
TEST(ImageNoWait, TemporaryFileOfALiveWriterStays)
{
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   const std::string live = ".zel_eep_image.Zz99Yy";
   box.dir.write(live, std::string("under way"));
   const int held = open(box.dir.path(live).c_str(), O_RDONLY | O_CLOEXEC);
   ASSERT_GE(held, 0);
   ASSERT_EQ(flock(held, LOCK_EX), 0);
   expect_run(run_image(box, {"set", kEepromFile, "udreqdf=7"}), "", 0);
   EXPECT_EQ(box.dir.read(live), "under way");
   (void)close(held);
}
}  // namespace
