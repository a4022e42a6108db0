// "show" and "check" of an image file read as the tool reads: beside other
// readers at once, behind a writer that waits, and not at all while a
// writer holds the file (busy after the tool's 5-second wait).
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "image_runner.h"
#include "other_process_lock.h"

namespace
{
// A flock on the image held by another process: another instance's lock.
class HeldFlock
{
 public:
   HeldFlock(const std::string & path, const int operation) : m_lock(path, O_RDONLY, operation)
   {
   }
   void release()
   {
      m_lock.release();
   }

 private:
   OtherProcessLock m_lock;
};

double seconds_since(const std::chrono::steady_clock::time_point start)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether a writer holds the gate, byte 0 as an exclusive
// open-file-description lock, which it keeps while it waits for the flock.
bool gate_held(const std::string & path)
{
   struct stat file = {};
   if (stat(path.c_str(), &file) != 0)
   {
      return false;
   }
   const std::string inode = ":" + std::to_string(file.st_ino) + " 0 0";
   std::ifstream locks("/proc/locks");
   for (std::string line; std::getline(locks, line);)
   {
      if ((line.find("OFDLCK") != std::string::npos) && (line.find("WRITE") != std::string::npos) &&
          (line.find("-> ") == std::string::npos) && (line.size() >= inode.size()) &&
          (line.compare(line.size() - inode.size(), inode.size(), inode) == 0))
      {
         return true;
      }
   }
   return false;
}

bool wait_for_gate(const std::string & path)
{
   const auto start = std::chrono::steady_clock::now();
   while (!gate_held(path))
   {
      if (seconds_since(start) > 3.0)
      {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return true;
}

class ImageLock : public testing::Test
{
 protected:
   void SetUp() override
   {
      box.set_eeprom(production_image());
      box.set_lock("unlocked\n");
   }

   std::string image() const
   {
      return box.dir.path(kEepromFile);
   }

   Sandbox box;
};

TEST_F(ImageLock, ReadsBesideAnotherReader)
{
   HeldFlock reader(image(), LOCK_SH);
   const auto start = std::chrono::steady_clock::now();
   ToolProcess show = start_image(box, {"show", "--json", kEepromFile});
   ToolProcess check = start_image(box, {"check", kEepromFile});
   const RunResult shown = show.wait();
   const RunResult checked = check.wait();
   EXPECT_EQ(shown.status, 0) << shown.errors;
   EXPECT_EQ(checked.status, 0) << checked.errors;
   // A wait would take its 5 seconds.
   EXPECT_LT(seconds_since(start), 5.0);
}

TEST_F(ImageLock, BusyAfterTheWaitWhileAWriterHoldsTheImage)
{
   HeldFlock writer(image(), LOCK_EX);
   const auto start = std::chrono::steady_clock::now();
   ToolProcess show = start_image(box, {"show", kEepromFile});
   ToolProcess check = start_image(box, {"check", kEepromFile});
   const RunResult results[] = {show.wait(), check.wait()};
   const double seconds = seconds_since(start);
   for (const RunResult & r : results)
   {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "zel_eep_image: eeprom.bin: resource busy\n");
   }
   // The wait ends on an alarm, which never comes early; two waits one
   // after the other would take twice as long, however slow the machine.
   EXPECT_GE(seconds, 5.0);
   EXPECT_LT(seconds, 10.0);
}

// The tool writes while the test holds a reader's lock, so it waits; a show
// that comes after it must wait behind it and see what it wrote.
TEST_F(ImageLock, QueuesBehindAWriterThatWaits)
{
   HeldFlock reader(image(), LOCK_SH);
   ToolProcess write = box.start({"-w", "ecuudcounter", "9"});
   ASSERT_TRUE(wait_for_gate(image())) << "the write does not hold the gate while it waits for the reader";
   ToolProcess show = start_image(box, {"show", "--json", kEepromFile});
   // The waits poll: show tries the gate meanwhile and finds it held.
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   reader.release();
   expect_run(write.wait(), "", 0);
   const RunResult shown = show.wait();
   EXPECT_EQ(shown.status, 0) << shown.errors;
   EXPECT_NE(shown.output.find("\"ecuudcounter\": 9\n"), std::string::npos) << shown.output;
}
// The image's own lock whatever the path's length: a set on a path of
// more than 300 characters waits for the lock another writer holds.
TEST(ImageLockLongPath, SetWaitsForTheLockOnALongPath)
{
   Sandbox box;
   // Appended in place: GCC's bounds check misreads a sum of temporaries.
   std::string folder(150U, 'a');
   folder.append("/").append(150U, 'b');
   box.dir.make_dir(folder.substr(0U, 150U));
   box.dir.make_dir(folder);
   const std::string image = folder + "/image.bin";
   ASSERT_GT(image.size(), 300U);
   expect_run(run_image(box, {"create", source_file("image/examples/sample.json"), image}), "", 0);
   HeldFlock writer(box.dir.path(image), LOCK_EX);
   ToolProcess set = start_image(box, {"set", image, "udreqdf=7"});
   std::this_thread::sleep_for(std::chrono::milliseconds(500));
   EXPECT_EQ(box.dir.read_bytes(image)[258], 0U) << "set without the lock";
   writer.release();
   expect_run(set.wait(), "", 0);
   EXPECT_EQ(box.dir.read_bytes(image)[258], 7U);
}
}  // namespace
