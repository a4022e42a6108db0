// The image a simulator serves is the device's memory: zel_eep_image does
// not replace it under the simulator (which would keep serving the old,
// deleted file) and points to the device instead; and the documented way
// of starting the simulator from a script (docs/simulator.md) returns only
// once the device answers.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

#include "simulated_device.h"

namespace
{
RunResult run_image(const SimulatedDevice & device, const std::vector<std::string> & args)
{
   RunOptions options;
   options.program = ZEL_IMAGE_PROGRAM;
   return device.sandbox().run(args, options);
}

std::string real_path(const std::string & path)
{
   char resolved[PATH_MAX];
   return (realpath(path.c_str(), resolved) != nullptr) ? std::string(resolved) : path;
}

using DeviceServedImage = DeviceTest;

TEST_F(DeviceServedImage, SetAndCreateAreRefusedReadsAndTheDeviceGoOn)
{
   SimulatedDevice device(production_image());
   const std::vector<uint8_t> before = device.image();
   const std::string refused = "zel_eep_image: eeprom.bin: in use by zel_eep_sim as " + real_path(device.mountpoint()) +
                               "/eeprom: change it there with zel_eep, or stop the simulator first\n";
   const std::vector<std::vector<std::string>> writes = {
      {"set", kEepromFile, "udreqtftp=1"},
      {"create", std::string(ZEL_SOURCE_DIR) + "/image/examples/sample.json", kEepromFile},
   };
   for (const std::vector<std::string> & args : writes)
   {
      SCOPED_TRACE(args[0]);
      const RunResult r = run_image(device, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, refused);
      ASSERT_TRUE(same_bytes(device.image(), before));
   }
   expect_run(device.run({"-r", "udreqtftp"}), "0\n", 0);
   EXPECT_EQ(run_image(device, {"check", kEepromFile}).status, 0);

   // The device still writes the file the simulator serves.
   expect_run(device.run({"-w", "ecuudcounter", "99"}), "", 0);
   EXPECT_EQ(device.image()[452], 99U);
}

// The device's writers lock its EEPROM file, not the image: an offline
// check of the image takes its turn there. Each write call takes 400 ms,
// so a check started right after the counter's bytes (452) landed, before
// the list's CRC word (448), would find the list damaged.
TEST_F(DeviceServedImage, CheckOfTheImageWaitsForAWriteThroughTheDevice)
{
   SimulatedDevice device(production_image(), {"--delay-ms", "400", "--lock", "unlocked"});
   ToolProcess writer = device.sandbox().start({"-w", "ecuudcounter", "99"});
   ASSERT_TRUE(device.wait_for_log("eeprom write 452"));
   const RunResult check = run_image(device, {"check", kEepromFile});
   const RunResult written = writer.wait();
   EXPECT_EQ(written.status, 0) << written.output << written.errors;
   EXPECT_EQ(check.status, 0) << check.output << check.errors;
   EXPECT_EQ(check.output.find("BAD"), std::string::npos) << check.output;
   EXPECT_EQ(check.errors, "");
   EXPECT_EQ(device.image()[452], 99U);
}

// A reader who may not open the device's EEPROM file cannot take the
// writers' turn: refused, naming the file, rather than reading unguarded.
TEST_F(DeviceServedImage, ReaderWhoMayNotOpenTheDeviceIsRefused)
{
   SimulatedDevice device(production_image());
   device.let_others_in();
   ASSERT_EQ(chmod(device.sandbox().dir.path(kEepromFile).c_str(), 0644), 0);
   RunOptions options = as_nobody();
   options.program = ZEL_IMAGE_PROGRAM;
   const RunResult r = device.sandbox().run({"check", kEepromFile}, options);
   EXPECT_EQ(r.status, 2);
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.errors, "zel_eep_image: eeprom.bin: served by zel_eep_sim as " + real_path(device.mountpoint()) +
                          "/eeprom" + ", whose writers' turn cannot be taken: Permission denied\n");
}

// Sandboxes made below a folder whose name holds a blank while it lives,
// so that the image, the mountpoint and the mount's source all hold one.
class BlankInTemporaryFolder
{
 public:
   BlankInTemporaryFolder() : m_set(std::getenv("TMPDIR") != nullptr), m_previous(m_set ? std::getenv("TMPDIR") : "")
   {
      m_folder.make_dir("with blank");
      (void)setenv("TMPDIR", m_folder.path("with blank").c_str(), 1);
   }
   ~BlankInTemporaryFolder()
   {
      if (m_set)
      {
         (void)setenv("TMPDIR", m_previous.c_str(), 1);
      }
      else
      {
         (void)unsetenv("TMPDIR");
      }
   }
   BlankInTemporaryFolder(const BlankInTemporaryFolder &) = delete;
   BlankInTemporaryFolder & operator=(const BlankInTemporaryFolder &) = delete;

 private:
   bool m_set;
   std::string m_previous;
   TempDir m_folder;
};

// The refusal names the device at once: the simulator's mount is found
// from the image's mark, whatever bytes the paths hold, without the wait
// for a simulator that is stopping.
TEST_F(DeviceServedImage, SetIsRefusedAtOnceAlsoWithABlankInThePaths)
{
   for (const bool blank : {false, true})
   {
      SCOPED_TRACE(blank ? "blank" : "plain");
      std::unique_ptr<BlankInTemporaryFolder> folder(blank ? new BlankInTemporaryFolder() : nullptr);
      SimulatedDevice device(production_image());
      ASSERT_EQ(device.mountpoint().find(' ') != std::string::npos, blank);
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = run_image(device, {"set", kEepromFile, "udreqtftp=1"});
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.errors, "zel_eep_image: eeprom.bin: in use by zel_eep_sim as " + real_path(device.mountpoint()) +
                             "/eeprom: change it there with zel_eep, or stop the simulator first\n");
      // At once, not after the 5-second wait for a simulator that is
      // stopping; the margin is for a loaded machine.
      EXPECT_LT(seconds, 4.0);
   }
}

std::string replace_all(std::string text, const std::string & from, const std::string & to)
{
   for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
   {
      text.replace(at, from.size(), to);
   }
   return text;
}

// The first shell block of docs/simulator.md after the line that contains
// `heading`.
std::string doc_block(const std::string & heading)
{
   std::ifstream file(std::string(ZEL_SOURCE_DIR) + "/docs/simulator.md", std::ios::binary);
   const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
   const size_t after = readme.find(heading);
   const size_t start = readme.find("```sh\n", after);
   const size_t end = readme.find("```\n", start + 6U);
   if ((after == std::string::npos) || (start == std::string::npos) || (end == std::string::npos))
   {
      return "";
   }
   return readme.substr(start + 6U, end - start - 6U);
}

// Unmounts what a failed run leaves mounted, stacked mounts too: no
// simulator outlives the test.
struct MountCleanup
{
   std::string mountpoint;
   ~MountCleanup()
   {
      for (int layer = 0; (layer < 10) && (umount2(mountpoint.c_str(), MNT_DETACH) == 0); ++layer)
      {
      }
   }
};

TEST_F(DeviceServedImage, DocumentedScriptTestExampleFindsTheDeviceReady)
{
   const std::string example = doc_block("Testing an update script against it");
   ASSERT_NE(example.find("zel_eep_sim"), std::string::npos) << "no example in docs/simulator.md";
   Sandbox box;
   const std::string emulator = replace_all(ZEL_CLI_EMULATOR, "|", " ");
   std::string script = replace_all(example, "/tmp/ctl", box.dir.path("ctl"));
   script = replace_all(script, "build/try/zel_eep_image", emulator + " " + ZEL_IMAGE_PROGRAM);
   script = replace_all(script, "build/try/zel_eep_sim", kSimProgram);
   script = replace_all(script, "image/examples/", std::string(ZEL_SOURCE_DIR) + "/image/examples/");
   box.dir.write("example.sh", script);
   // The update script's first call is what a start with & would race.
   box.dir.write("update-script.sh", "#!/bin/sh\n" + emulator + " " + ZEL_CLI_TOOL +
                                        " -r udreqdf >first.out 2>&1\necho $? >first.status\n");
   ASSERT_EQ(chmod(box.dir.path("update-script.sh").c_str(), 0755), 0);
   const MountCleanup cleanup{box.dir.path("ctl/dev")};

   const int runs = kSampleLongRuns ? 5 : 20;
   for (int run = 1; run <= runs; ++run)
   {
      SCOPED_TRACE("run " + std::to_string(run));
      box.dir.write("first.status", std::string());
      const std::string command = "cd '" + box.dir.path() + "' && sh example.sh >example.out 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0);
      EXPECT_EQ(box.dir.read("example.out"), "");
      EXPECT_EQ(box.dir.read("first.status"), "0\n") << box.dir.read("first.out");
      EXPECT_EQ(box.dir.read("first.out"), "0\n");
   }
}
}  // namespace
