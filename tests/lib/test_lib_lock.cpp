// zel_eep_lock for a read-modify-write across calls: two processes
// incrementing a counter through the library beside a script incrementing
// it under flock with the tool lose no increment, nor do the tool's writes
// and the library's increments beside the image tool replacing the file;
// two handles of one process take turns, and one waiting for a busy EEPROM
// holds up no other; a tool the program runs under its own lock is not
// blocked by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli_harness.h"
#include "lib_support.h"
#include "other_process_lock.h"

namespace
{
class LibLock : public testing::Test
{
 protected:
   LibLock()
   {
      box.set_eeprom(production_image().put_le16(452U, 0U).seal(kListEcuUpdate));
      box.set_lock("locked\n");
   }

   std::string conf() const
   {
      return box.dir.path(kConfigFile);
   }

   Sandbox box;
};

// One increment inside the handle's lock; false on any failure.
bool increment(zel_eep * e)
{
   char text[16];
   if ((zel_eep_lock(e) != ZEL_EEP_OK) || (zel_eep_read(e) != ZEL_EEP_OK) ||
       (zel_eep_get(e, "ecuupdate.ecuudcounter", text, sizeof(text)) < 0))
   {
      (void)zel_eep_unlock(e);
      return false;
   }
   const std::string next = std::to_string(std::atoi(text) + 1);
   const bool done = (zel_eep_set(e, "ecuudcounter", next.c_str()) == ZEL_EEP_OK) && (zel_eep_commit(e, 0U) == 1);
   return (zel_eep_unlock(e) == ZEL_EEP_OK) && done;
}

// A child process that increments the counter through its own handle;
// exits 0 when every increment succeeded.
pid_t start_incrementer(const std::string & conf, const int rounds)
{
   const pid_t pid = fork();
   if (pid == 0)
   {
      zel_eep * e = nullptr;
      bool ok = zel_eep_open(&e, conf.c_str()) == ZEL_EEP_OK;
      for (int round = 0; ok && (round < rounds); ++round)
      {
         ok = increment(e);
      }
      zel_eep_close(e);
      _exit(ok ? 0 : 1);
   }
   return pid;
}

TEST_F(LibLock, IncrementsBesideAScriptLoseNothing)
{
   const int rounds = kSampleLongRuns ? 5 : 20;
   RunOptions script;
   script.prefix = {
      "sh", "-c",
      "i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do flock -x '" + box.dir.path(kEepromFile) +
         "' sh -c 'n=$(\"$@\" -r ecuudcounter) && \"$@\" -w ecuudcounter $((n + 1))' sh \"$@\" || exit 1; "
         "i=$((i + 1)); done",
      "sh"};
   ToolProcess tools = box.start({}, script);
   const pid_t first = start_incrementer(conf(), rounds);
   const pid_t second = start_incrementer(conf(), rounds);

   for (const pid_t pid : {first, second})
   {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0)) << status;
   }
   expect_run(tools.wait(), "", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(3 * rounds) + "\n", 0);
   EXPECT_EQ(box.lock(), "locked\n");
}

// The image tool's set replaces an image file whole, renaming a new file
// over it, under the file's lock. With a plain file as the EEPROM, a write
// that took the lock on the file it opened before the rename, or that
// opened the path again for its chunks, writes a file nobody reads any
// more: the update is lost although the write succeeded. Every update must
// land in the file the path names, with a loop of sets running beside.
struct UpdateLoop
{
   const char * name;
   bool library;  // the library's locked increments, else the tool's reads and writes
};

class LibLockBesideSets : public LibLock, public testing::WithParamInterface<UpdateLoop>
{
};

TEST_P(LibLockBesideSets, NoUpdateIsLost)
{
   const int rounds = kSampleLongRuns ? 20 : 100;
   RunOptions sets;
   sets.program = ZEL_IMAGE_TEST_PROGRAM;
   sets.prefix = {"sh", "-c",
                  "i=0; while [ ! -e stop ]; do i=$((i + 1)); "
                  "\"$@\" set " +
                     std::string(kEepromFile) + " udreqdf=$((i % 2)) >/dev/null || exit 1; done",
                  "sh"};
   ToolProcess setter = box.start({}, sets);

   if (GetParam().library)
   {
      // In a child: a lock this process held would cover the sets it runs.
      const pid_t pid = start_incrementer(conf(), rounds);
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0)) << status;
   }
   else
   {
      // Nobody else writes the counter: each write adds one to what the
      // last left, so a lost write shows in the end.
      for (int round = 1; round <= rounds; ++round)
      {
         const RunResult read = box.run({"-r", "ecuudcounter"});
         ASSERT_EQ(read.status, 0) << read.output;
         expect_run(box.run({"-w", "ecuudcounter", std::to_string(std::atoi(read.output.c_str()) + 1)}), "", 0);
      }
   }
   box.dir.write("stop", "");
   expect_run(setter.wait(), "", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(rounds) + "\n", 0);
}

INSTANTIATE_TEST_SUITE_P(Loops, LibLockBesideSets,
                         testing::Values(UpdateLoop{"ToolWrites", false}, UpdateLoop{"LibraryIncrements", true}),
                         [](const testing::TestParamInfo<UpdateLoop> & info) { return std::string(info.param.name); });

// Two threads of one program, a handle each, incrementing under
// zel_eep_lock: the second waits for the first's unlock and never holds it
// up (a held-up round would end busy after 5 s), so none fails and none is
// lost.
TEST_F(LibLock, HandlesOfOneProcessTakeTurns)
{
   const int rounds = kSampleLongRuns ? 10 : 40;
   std::atomic<int> failed{0};
   const auto incrementer = [&]()
   {
      zel_eep * e = nullptr;
      if (zel_eep_open(&e, conf().c_str()) != ZEL_EEP_OK)
      {
         ++failed;
         zel_eep_close(e);
         return;
      }
      for (int round = 0; round < rounds; ++round)
      {
         failed += increment(e) ? 0 : 1;
      }
      zel_eep_close(e);
   };
   std::thread first(incrementer);
   std::thread second(incrementer);
   first.join();
   second.join();
   EXPECT_EQ(failed.load(), 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(2 * rounds) + "\n", 0);
}

// Calls on different handles run in parallel: while one thread's read
// waits for an EEPROM another process holds, another thread reads every
// field of an image file through its own handle, all of it before the
// waiting read gives up.
TEST_F(LibLock, WaitForABusyEepromHoldsUpNoOtherHandle)
{
   box.dir.write("unit.bin", production_image().bytes);
   Handle image = open_image(box.dir.path("unit.bin"));
   Handle device = open_device(conf());
   OtherProcessLock other(box.dir.path(kEepromFile), O_RDWR, LOCK_EX);
   std::atomic<bool> waiting_done{false};
   int waiting_result = 0;
   std::thread waiter(
      [&]()
      {
         waiting_result = zel_eep_read(device.get());
         waiting_done = true;
      });
   // Long enough for the waiter to be in its wait on an idle machine; on a
   // loaded one the other handle may start first, which proves nothing but
   // fails nothing either.
   std::this_thread::sleep_for(std::chrono::milliseconds(500));
   int fields = 0;
   for (int round = 0; (round < 20) && (zel_eep_read(image.get()) == ZEL_EEP_OK); ++round)
   {
      char text[256];
      for (size_t index = 0U; zel_eep_field_name(index) != nullptr; ++index)
      {
         fields += (zel_eep_get(image.get(), zel_eep_field_name(index), text, sizeof(text)) >= 0) ? 1 : 0;
      }
   }
   const bool waiter_still_waiting = !waiting_done;
   waiter.join();
   EXPECT_GT(fields, 0) << zel_eep_message(image.get());
   EXPECT_TRUE(waiter_still_waiting) << "the image handle's reads waited for the busy device's";
   EXPECT_EQ(waiting_result, ZEL_EEP_E_BUSY);
}

// zel_eep_unlock drops the handle's lock from what the process knows of
// its handles' locks: a flock the program itself takes afterwards, even
// through the descriptor number the handle's lock had, is the caller's
// lock for another handle, which reads under it at once.
TEST_F(LibLock, UnlockForgetsTheHandlesLock)
{
   const std::string eeprom = box.dir.path(kEepromFile);
   struct stat file = {};
   ASSERT_EQ(stat(eeprom.c_str(), &file), 0);
   Handle first = open_device(conf());
   const std::set<int> before = open_descriptors();
   ASSERT_EQ(zel_eep_lock(first.get()), ZEL_EEP_OK);
   int held = -1;
   for (const int fd : open_descriptors())
   {
      struct stat open_file = {};
      if ((before.count(fd) == 0U) && (fstat(fd, &open_file) == 0) && (open_file.st_ino == file.st_ino))
      {
         held = fd;
      }
   }
   ASSERT_GE(held, 0) << "the handle's lock holds no descriptor of the EEPROM";
   ASSERT_EQ(zel_eep_unlock(first.get()), ZEL_EEP_OK);

   const int own = open(eeprom.c_str(), O_RDONLY | O_CLOEXEC);
   ASSERT_GE(own, 0);
   if (own != held)
   {
      ASSERT_EQ(dup2(own, held), held);
      (void)close(own);
   }
   ASSERT_EQ(flock(held, LOCK_EX), 0);
   Handle second = open_device(conf());
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(zel_eep_read(second.get()), ZEL_EEP_OK) << zel_eep_message(second.get());
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_LT(seconds, 2.0) << "the read waited for the program's own lock";
   (void)close(held);
}

// Under the program's own lock the tool it runs goes on at once, reading
// and writing; the handle then reads what the tool wrote, still inside its
// lock, and commits on top of it.
TEST_F(LibLock, ToolRunUnderTheProgramsLockIsNotBlocked)
{
   Handle e = open_device(conf());
   ASSERT_EQ(zel_eep_lock(e.get()), ZEL_EEP_OK);

   const auto start = std::chrono::steady_clock::now();
   expect_run(box.run({"-w", "ecuudcounter", "5"}), "", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), "5\n", 0);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_LT(seconds, 5.0) << "the tool waited for the program's lock";

   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   EXPECT_EQ(text_of(e.get(), "ecuudcounter"), "5");
   ASSERT_EQ(zel_eep_set(e.get(), "ecuudcounter", "6"), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), 1) << zel_eep_message(e.get());
   EXPECT_EQ(zel_eep_unlock(e.get()), ZEL_EEP_OK);
   expect_run(box.run({"-r", "ecuudcounter"}), "6\n", 0);
   EXPECT_EQ(box.lock(), "locked\n");
}
}  // namespace
