// The lock a script takes to make several calls on an image one unit: the
// folder the image lies in. Three scripts increment one counter under it at
// once and every increment lands, on a short path and on one longer than
// any fixed buffer of 255 characters. A script that locks the image itself
// is not enough, as each set renames a new file over the name.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "image_runner.h"
#include "other_process_lock.h"

namespace
{
const std::string kSample = source_file("image/examples/sample.json");

// One round of a script: read the counter, write it plus one, both under
// flock -x FOLDER. "$@" is the image program (with its emulator).
const char * const kIncrement =
   "folder=$1; image=$2; shift 2; "
   "for round in $(seq $ROUNDS); do "
   "flock -x \"$folder\" sh -c '"
   "v=$(\"$@\" show --json \"$0\" | sed -n \"s/.*\\\"ecuudcounter\\\": \\([0-9]*\\).*/\\1/p\") && "
   "\"$@\" set \"$0\" ecuudcounter=$((v + 1))' \"$image\" \"$@\" || exit 1; "
   "done";

int counter_of(const Sandbox & box, const std::string & image)
{
   const RunResult shown = run_image(box, {"show", "--json", image});
   const size_t at = shown.output.find("\"ecuudcounter\": ");
   return (at == std::string::npos) ? -1 : std::stoi(shown.output.substr(at + 16U));
}

void three_scripts(const std::string & folder)
{
   Sandbox box;
   for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1U))
   {
      ASSERT_EQ(mkdir(box.dir.path(folder.substr(0U, slash)).c_str(), 0755), 0);
   }
   ASSERT_EQ(mkdir(box.dir.path(folder).c_str(), 0755), 0);
   const std::string image = folder + "/counter.bin";
   expect_run(run_image(box, {"create", kSample, image}), "", 0);
   expect_run(run_image(box, {"set", image, "ecuudcounter=0"}), "", 0);
   const int rounds = kSampleLongRuns ? 8 : 40;
   RunOptions options;
   options.prefix = {"sh", "-c", kIncrement, "sh", folder, image};
   options.environment = {"ROUNDS=" + std::to_string(rounds)};
   std::vector<ToolProcess> scripts;
   for (int script = 0; script < 3; ++script)
   {
      options.program = ZEL_IMAGE_PROGRAM;
      scripts.push_back(box.start({}, options));
   }
   for (ToolProcess & script : scripts)
   {
      const RunResult r = script.wait();
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.errors, "");
   }
   EXPECT_EQ(counter_of(box, image), 3 * rounds);
   EXPECT_EQ(stray_files(box, {folder.substr(0U, folder.find('/'))}), std::vector<std::string>{});
}

TEST(ImageScriptLock, ThreeScriptsLockingTheFolderLoseNoIncrement)
{
   three_scripts("images");
}

TEST(ImageScriptLock, ThreeScriptsOnAPathOf300Characters)
{
   // Appended in place: GCC's bounds check misreads a sum of temporaries.
   std::string folder(120U, 'a');
   folder.append("/").append(120U, 'b').append("/").append(50U, 'c');
   ASSERT_GT(folder.size() + std::string("/counter.bin").size(), 300U);
   three_scripts(folder);
}
// A call outside the script waits while the script holds the folder.
TEST(ImageScriptLock, SetOutsideTheScriptWaitsForTheFolder)
{
   Sandbox box;
   box.dir.make_dir("images");
   expect_run(run_image(box, {"create", kSample, "images/unit.bin"}), "", 0);
   OtherProcessLock script(box.dir.path("images"), O_RDONLY | O_DIRECTORY, LOCK_EX);
   ToolProcess set = start_image(box, {"set", "images/unit.bin", "udreqdf=7"});
   std::this_thread::sleep_for(std::chrono::milliseconds(500));
   EXPECT_EQ(box.dir.read_bytes("images/unit.bin")[258], 0U) << "set beside the script";
   script.release();
   expect_run(set.wait(), "", 0);
   EXPECT_EQ(box.dir.read_bytes("images/unit.bin")[258], 7U);
}

// A program that holds the folder's lock itself, on a descriptor its
// children do not inherit, covers the calls it runs: they go on at once.
TEST(ImageScriptLock, ProgramsOwnLockCoversItsCalls)
{
   Sandbox box;
   box.dir.make_dir("images");
   expect_run(run_image(box, {"create", kSample, "images/unit.bin"}), "", 0);
   const int folder = open(box.dir.path("images").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   ASSERT_GE(folder, 0);
   ASSERT_EQ(flock(folder, LOCK_EX), 0);
   const auto start = std::chrono::steady_clock::now();
   expect_run(run_image(box, {"set", "images/unit.bin", "udreqdf=7"}), "", 0);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   (void)close(folder);
   EXPECT_EQ(box.dir.read_bytes("images/unit.bin")[258], 7U);
   // The image tool's wait for the folder is 5 s.
   EXPECT_LT(seconds, 5.0);
}

// Anyone who may read the folder can hold its lock, a shared one too: a
// write waits its bounded time, then fails naming the folder's lock and
// leaves the image alone. A caller whose own shared lock keeps its call out
// is told to lock the folder exclusively.
TEST(ImageScriptLock, ASharedLockOnTheFolderIsNamed)
{
   Sandbox box;
   box.dir.make_dir("images");
   expect_run(run_image(box, {"create", kSample, "images/unit.bin"}), "", 0);
   const std::vector<uint8_t> before = box.dir.read_bytes("images/unit.bin");
   struct Holder
   {
      const char * name;
      bool caller;  // the test process itself, the tool's ancestor
      const char * error;
   };
   const Holder holders[] = {
      {"another process", false,
       "zel_eep_image: images/unit.bin: resource busy: its folder images is locked by another process\n"},
      {"the caller", true,
       "zel_eep_image: images/unit.bin: resource busy: the caller's shared lock on its folder images keeps "
       "writers out; a script locks the folder with flock -x\n"},
   };
   for (const Holder & holder : holders)
   {
      SCOPED_TRACE(holder.name);
      std::unique_ptr<OtherProcessLock> other;
      int own = -1;
      if (holder.caller)
      {
         own = open(box.dir.path("images").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_GE(own, 0);
         ASSERT_EQ(flock(own, LOCK_SH), 0);
      }
      else
      {
         other = std::make_unique<OtherProcessLock>(box.dir.path("images"), O_RDONLY | O_DIRECTORY, LOCK_SH);
      }
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = run_image(box, {"set", "images/unit.bin", "udreqdf=7"});
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (own >= 0)
      {
         (void)close(own);
      }
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, holder.error);
      EXPECT_EQ(box.dir.read_bytes("images/unit.bin"), before);
      // The image tool's wait for the folder is 5 s; the upper bound only
      // catches a hang.
      EXPECT_GE(seconds, 5.0);
      EXPECT_LT(seconds, 60.0);
   }
}
}  // namespace
