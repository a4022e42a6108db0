// The files create, set and read write: through symbolic links, with the
// old file's owner, mode and attributes or the umask's, only where named
// (never into the process's own descriptors, never over a file the caller
// may not write), never leaving a temporary file, and one set at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "image_file_lock.h"
#include "image_runner.h"

namespace
{
const std::string kSample = source_file("image/examples/sample.json");

// lstat reports a symbolic link itself rather than its target, which lets the S_ISLNK checks
// confirm that a link is still a link after the tool wrote through it. If lstat fails, the EXPECT
// records the failure and a zeroed struct is returned.
struct stat status_of(const std::string & path)
{
   struct stat status = {};
   EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
   return status;
}

// Words in front of the program, as a script would start it.
RunOptions under_prefix(const std::vector<std::string> & prefix)
{
   RunOptions options;
   options.prefix = prefix;
   return options;
}

// The setup runs in sh, and only if it succeeds is the program exec'd with the row's words as
// "$@"; the trailing "sh" fills $0. Effects such as umask, ulimit or exec redirections carry over
// into the program.
RunOptions in_shell(const std::string & setup)
{
   return under_prefix({"sh", "-c", setup + " && exec \"$@\"", "sh"});
}

// One row of the parameterised test: the command, the run options, the expected status and start
// of standard error, the sandbox's files afterwards, and optional setup and check hooks (nullptr
// skips them).
struct FileCase
{
   const char * name;
   // Runs after the image is created and its bytes are taken as `before`, so a setup's chmod or
   // chown is not part of `before`.
   std::function<void(const Sandbox &)> setup;
   std::vector<std::string> args;
   RunOptions options;
   int status;
   std::string error_start;        // what standard error begins with ("" for nothing)
   std::vector<std::string> kept;  // the sandbox's files afterwards
   std::function<void(const Sandbox &, const std::vector<uint8_t> & before)> check;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const FileCase & row, std::ostream * out)
{
   *out << row.name;
}

// udreqdf is byte 258 of the image.
void expect_changed(const std::vector<uint8_t> & image, const std::vector<uint8_t> & before)
{
   ASSERT_EQ(image.size(), before.size());
   // Only the size and byte 258 are checked, not the other bytes.
   EXPECT_EQ(image[258], 7U);
}

// 251 characters plus ".bin" gives a name of exactly 255 characters.
const std::string kLongName = std::string(251U, 'n') + ".bin";

// Ten folders of 200 characters each, one in the other.
constexpr size_t kDeepLevels = 10U;
// Builds "./" followed by ten components of 200 letters, 'a' to 'j'. That is 1 + 10 × 201 = 2011
// characters. Every call builds the same string, so setup, args and check all name the same
// folder.
std::string deep_folder()
{
   std::string folder = ".";
   for (size_t level = 0U; level < kDeepLevels; ++level)
   {
      folder += "/" + std::string(200U, static_cast<char>('a' + level));
   }
   return folder;
}

// Names of the form the tool gives its temporary files, in the old six
// characters and in the present eleven.
const std::string kLookAlikes[] = {".zel_eep_image.Ab12Cd", ".zel_eep_image.Ab12Cd34Ef5", ".zel_eep_image.00000000000"};

// With a program set, the test body calls box.run directly instead of run_image.
RunOptions with_program(RunOptions options, const std::string & program)
{
   options.program = program;
   return options;
}

// The sandbox open to everyone, the image root's with this mode.
void open_to_nobody(const Sandbox & box, const mode_t mode)
{
   // The mode 0777 lets an unprivileged caller make files in the sandbox, so the image's own mode
   // alone decides whether that caller may replace it.
   EXPECT_EQ(chmod(box.dir.path().c_str(), 0777), 0);
   EXPECT_EQ(chmod(box.dir.path(kEepromFile).c_str(), mode), 0);
}

// The image must still belong to uid 0, so a refused set left no file owned by the calling user in
// its place.
void expect_owner_kept(const Sandbox & box, const std::vector<uint8_t> &)
{
   EXPECT_EQ(status_of(box.dir.path(kEepromFile)).st_uid, 0U);
}

const std::string kLog = "build log\n";

// The log exists before the run, so a refused write through a descriptor would show up as a
// truncated or extended log.
void write_log(const Sandbox & box)
{
   box.dir.write("out.log", kLog);
}

void expect_log_kept(const Sandbox & box, const std::vector<uint8_t> &)
{
   EXPECT_EQ(box.dir.read("out.log"), kLog);
}

std::vector<FileCase> file_cases()
{
   // `set` acts on "target", which the setup makes into a link, a renamed image or a FIFO;
   // `set_image` acts on the image itself.
   const std::vector<std::string> set = {"set", "target", "udreqdf=7"};
   const std::vector<std::string> set_image = {"set", kEepromFile, "udreqdf=7"};
   return {
      {"SymlinkIsFollowedAndStays",
       [](const Sandbox & box) { EXPECT_EQ(symlink(kEepromFile, box.dir.path("target").c_str()), 0); },
       set,
       {},
       0,
       "",
       {kEepromFile, "target"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          // The link was not replaced by a regular file: the write went to the file it names.
          EXPECT_TRUE(S_ISLNK(status_of(box.dir.path("target")).st_mode));
          expect_changed(box.eeprom(), before);
       }},
      {"DanglingSymlinkMakesItsTarget",
       [](const Sandbox & box) { EXPECT_EQ(symlink("new.bin", box.dir.path("target").c_str()), 0); },
       {"create", kSample, "target"},
       {},
       0,
       "",
       {kEepromFile, "target", "new.bin"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          EXPECT_TRUE(S_ISLNK(status_of(box.dir.path("target")).st_mode));
          // The sample is created twice from the same source, so new.bin must equal the first
          // image byte for byte.
          EXPECT_EQ(box.dir.read_bytes("new.bin"), before);
       }},
      {"OwnerAndModeKept",
       [](const Sandbox & box)
       {
          EXPECT_EQ(rename(box.dir.path(kEepromFile).c_str(), box.dir.path("target").c_str()), 0);
          EXPECT_EQ(chown(box.dir.path("target").c_str(), 1234, 2345), 0);
          // The mode 07640 includes the setuid, setgid and sticky bits, so the check covers all
          // twelve bits as well as the foreign uid 1234 and gid 2345.
          EXPECT_EQ(chmod(box.dir.path("target").c_str(), 07640), 0);
       },
       set,
       {},
       0,
       "",
       {"target"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          const struct stat status = status_of(box.dir.path("target"));
          EXPECT_EQ(status.st_uid, 1234U);
          EXPECT_EQ(status.st_gid, 2345U);
          EXPECT_EQ(status.st_mode & 07777U, 07640U);
          expect_changed(box.dir.read_bytes("target"), before);
       }},
      {"RelativeSymlinkInAnotherFolderChangesTheFileItNames",
       [](const Sandbox & box)
       {
          EXPECT_EQ(mkdir(box.dir.path("links").c_str(), 0755), 0);
          // The target resolves from links/, not from the working folder. Joined to the working
          // folder, it would name a file outside the sandbox.
          EXPECT_EQ(symlink("../eeprom.bin", box.dir.path("links/target").c_str()), 0);
       },
       {"set", "links/target", "udreqdf=7"},
       {},
       0,
       "",
       {kEepromFile, "links"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          EXPECT_TRUE(S_ISLNK(status_of(box.dir.path("links/target")).st_mode));
          expect_changed(box.eeprom(), before);
       }},
      {"NameOf255Characters",
       nullptr,
       {"create", kSample, kLongName},
       {},
       0,
       "",
       {kEepromFile, kLongName},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          // The set runs in the check, on the image create just wrote under the 255-character
          // name.
          expect_run(run_image(box, {"set", kLongName, "udreqdf=7"}), "", 0);
          expect_changed(box.dir.read_bytes(kLongName), before);
       }},
      // Files named as the tool's temporary files are, that it did not
      // make: a user's, whatever their name, stay.
      {"UsersLookAlikeFilesStay",
       [](const Sandbox & box)
       {
          // These files are listed in `kept`, so stray_files does not count them, and the check
          // reads each back unchanged.
          for (const std::string & name : kLookAlikes)
          {
             box.dir.write(name, "mine " + name);
          }
       },
       set_image,
       {},
       0,
       "",
       {kEepromFile, kLookAlikes[0], kLookAlikes[1], kLookAlikes[2]},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          expect_changed(box.eeprom(), before);
          for (const std::string & name : kLookAlikes)
          {
             EXPECT_EQ(box.dir.read(name), "mine " + name);
          }
       }},
      {"FolderTheCallerMayWriteButNotRead",
       [](const Sandbox & box)
       {
          open_to_nobody(box, 0644);
          box.dir.make_dir("drop");
          box.dir.write("drop/unit.bin", box.eeprom());
          EXPECT_EQ(chown(box.dir.path("drop/unit.bin").c_str(), 65534, 65534), 0);
          EXPECT_EQ(chown(box.dir.path("drop").c_str(), 65534, 65534), 0);
          // With mode 0300 the owner, nobody, may write and search drop but not list it, so the
          // set must work without reading the folder.
          EXPECT_EQ(chmod(box.dir.path("drop").c_str(), 0300), 0);
       },
       {"set", "drop/unit.bin", "udreqdf=7"},
       as_nobody(),
       0,
       "",
       {kEepromFile, "drop"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          expect_changed(box.dir.read_bytes("drop/unit.bin"), before);
          EXPECT_EQ(status_of(box.dir.path("drop/unit.bin")).st_uid, 65534U);
       }},
      // The kernel follows a relative link on any path: the link's folder
      // and its target are not joined past a path's limit.
      {"RelativeLinkLongerThanAPathWithItsFolder",
       [](const Sandbox & box)
       {
          const std::string folder = deep_folder();
          // The search starts at index 2 so it skips the slash after ".". Each prefix ending
          // before a later slash is made in turn; the full path is made afterwards.
          for (size_t slash = folder.find('/', 2U); slash != std::string::npos; slash = folder.find('/', slash + 1U))
          {
             box.dir.make_dir(folder.substr(0U, slash));
          }
          box.dir.make_dir(folder);
          std::string target;
          // 1100 × "./" gives 2200 characters. Ten "../" then climb back out of the ten levels to
          // the image, so the link adds up to 2240 characters on top of the 2011-character folder.
          for (int step = 0; step < 1100; ++step)
          {
             target += "./";
          }
          for (size_t level = 0U; level < kDeepLevels; ++level)
          {
             target += "../";
          }
          target += kEepromFile;
          ASSERT_GT(folder.size() + target.size(), 4096U);
          EXPECT_EQ(symlink(target.c_str(), box.dir.path(folder + "/link").c_str()), 0);
          // Reading through the link before the run shows the target is reachable, so a failed set
          // could not be blamed on the link.
          EXPECT_EQ(box.dir.read_bytes(folder + "/link"), box.eeprom()) << "the kernel follows it";
       },
       {"set", deep_folder() + "/link", "udreqdf=7"},
       {},
       0,
       "",
       {kEepromFile, std::string(200U, 'a')},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          EXPECT_TRUE(S_ISLNK(status_of(box.dir.path(deep_folder() + "/link")).st_mode));
          expect_changed(box.eeprom(), before);
       }},
      {"HardLinkIsBrokenTheOtherNameKeepsTheOldImage",
       [](const Sandbox & box)
       { EXPECT_EQ(link(box.dir.path(kEepromFile).c_str(), box.dir.path("target").c_str()), 0); },
       set,
       {},
       0,
       "",
       {kEepromFile, "target"},
       [](const Sandbox & box, const std::vector<uint8_t> & before)
       {
          // The old name keeps the old bytes and one link, while "target" has the new ones. So the
          // set wrote a new file in place of the shared one instead of writing into it.
          EXPECT_EQ(box.eeprom(), before);
          expect_changed(box.dir.read_bytes("target"), before);
          EXPECT_EQ(status_of(box.dir.path(kEepromFile)).st_nlink, 1U);
       }},
      {"NewFileUnderUmask077",
       nullptr,
       {"create", kSample, "target"},
       in_shell("umask 077"),
       0,
       "",
       {kEepromFile, "target"},
       [](const Sandbox & box, const std::vector<uint8_t> &)
       { EXPECT_EQ(status_of(box.dir.path("target")).st_mode & 07777U, 0600U); }},
      {"NewFileUnderUmask002",
       nullptr,
       {"create", kSample, "target"},
       in_shell("umask 002"),
       0,
       "",
       {kEepromFile, "target"},
       [](const Sandbox & box, const std::vector<uint8_t> &)
       { EXPECT_EQ(status_of(box.dir.path("target")).st_mode & 07777U, 0664U); }},
      // The script's lock covers the call, as it covers the tool's.
      {"UnderTheScriptsOwnLock",
       nullptr,
       {"set", kEepromFile, "udreqdf=7"},
       under_prefix({"flock", "-x", kEepromFile}),
       0,
       "",
       {kEepromFile},
       [](const Sandbox & box, const std::vector<uint8_t> & before) { expect_changed(box.eeprom(), before); }},
      {"FifoIsRefused",
       [](const Sandbox & box) { EXPECT_EQ(mkfifo(box.dir.path("target").c_str(), 0644), 0); },
       set,
       {},
       2,
       "zel_eep_image: target: not a regular file\n",
       {kEepromFile, "target"},
       [](const Sandbox & box, const std::vector<uint8_t> &)
       { EXPECT_TRUE(S_ISFIFO(status_of(box.dir.path("target")).st_mode)); }},
      // The descriptors of the process, whatever name leads to them: the
      // file standard output goes to stays as it was.
      {"StandardOutputRedirectedToAFile",
       write_log,
       {"create", kSample, "/dev/stdout"},
       in_shell("exec >>out.log"),
       2,
       "zel_eep_image: /dev/stdout: create, set and read write image files, not standard output\n",
       {kEepromFile, "out.log"},
       expect_log_kept},
      {"StandardOutputThroughDevFd",
       write_log,
       {"create", kSample, "/dev/fd/1"},
       in_shell("exec >>out.log"),
       2,
       "zel_eep_image: /dev/fd/1: create, set and read write image files, not standard output\n",
       {kEepromFile, "out.log"},
       expect_log_kept},
      {"StandardOutputThroughProc",
       write_log,
       {"create", kSample, "/proc/self/fd/1"},
       in_shell("exec >>out.log"),
       2,
       "zel_eep_image: /proc/self/fd/1: create, set and read write image files, not standard output\n",
       {kEepromFile, "out.log"},
       expect_log_kept},
      {"SetOnTheImageStandardOutputGoesTo",
       nullptr,
       {"set", "/dev/stdout", "udreqdf=7"},
       in_shell("exec >>eeprom.bin"),
       2,
       "zel_eep_image: /dev/stdout: create, set and read write image files, not standard output\n",
       {kEepromFile},
       nullptr},
      {"StandardErrorThroughProc",
       nullptr,
       {"create", kSample, "/proc/self/fd/2"},
       {},
       2,
       "zel_eep_image: /proc/self/fd/2: create, set and read write image files, not standard error\n",
       {kEepromFile},
       nullptr},
      {"OtherDescriptorThroughDevFd",
       write_log,
       {"set", "/dev/fd/5", "udreqdf=7"},
       in_shell("exec 5>>out.log"),
       2,
       "zel_eep_image: /dev/fd/5: create, set and read write image files, not open descriptors\n",
       {kEepromFile, "out.log"},
       expect_log_kept},
      {"ReadOntoStandardOutput",
       write_log,
       {"read", "/dev/stdout"},
       with_program(in_shell("exec >>out.log"), ZEL_IMAGE_TEST_PROGRAM),
       2,
       "zel_eep_image: /dev/stdout: create, set and read write image files, not standard output\n",
       {kEepromFile, "out.log"},
       expect_log_kept},
      {"DashIsRefused",
       nullptr,
       {"create", kSample, "-"},
       {},
       2,
       "zel_eep_image: -: create, set and read write image files, not standard output\n",
       {kEepromFile},
       nullptr},
      // Not replaced through a folder the caller may write: a file the
      // caller may not write, a write-protected one (also for root), one
      // that would change hands.
      {"WriteProtectedFileIsRefused",
       [](const Sandbox & box) { EXPECT_EQ(chmod(box.dir.path(kEepromFile).c_str(), 0444), 0); },
       set_image,
       {},
       2,
       "zel_eep_image: eeprom.bin: write-protected: Permission denied\n",
       {kEepromFile},
       [](const Sandbox & box, const std::vector<uint8_t> &)
       { EXPECT_EQ(status_of(box.dir.path(kEepromFile)).st_mode & 07777U, 0444U); }},
      {"FileTheCallerMayNotWriteIsRefused",
       [](const Sandbox & box) { open_to_nobody(box, 0644); },
       set_image,
       as_nobody(),
       2,
       "zel_eep_image: eeprom.bin: Permission denied\n",
       {kEepromFile},
       expect_owner_kept},
      {"AnotherUsersFileIsNotTakenOver",
       [](const Sandbox & box) { open_to_nobody(box, 0666); },
       set_image,
       as_nobody(),
       2,
       "zel_eep_image: eeprom.bin: cannot keep its owner and group: Operation not permitted\n",
       {kEepromFile},
       expect_owner_kept},
      {"FolderThatIsNoDirectory",
       [](const Sandbox & box) { box.dir.write("target", std::string("x")); },
       {"create", kSample, "target/new.bin"},
       {},
       2,
       "zel_eep_image: target/new.bin: Not a directory\n",
       {kEepromFile, "target"},
       nullptr},
      // As root no permission keeps the temporary file out: sysfs does.
      {"FolderWithoutRoomForTheTemporaryFileIsNamed",
       nullptr,
       {"create", kSample, "/sys/new.bin"},
       {},
       2,
       "zel_eep_image: /sys: cannot make a temporary file: ",
       {kEepromFile},
       nullptr},
      {"SetPastAFileSizeLimitLeavesNoTemporaryFile",
       nullptr,
       {"set", kEepromFile, "udreqdf=7"},
       in_shell("ulimit -f 0"),
       2,
       "zel_eep_image: .: cannot write a temporary file: File too large\n",
       {kEepromFile},
       nullptr},
      {"CreatePastAFileSizeLimitLeavesNoTemporaryFile",
       nullptr,
       {"create", kSample, "target"},
       in_shell("ulimit -f 0"),
       2,
       "zel_eep_image: .: cannot write a temporary file: File too large\n",
       {kEepromFile},
       nullptr},
   };
}

class ImageFiles : public testing::TestWithParam<FileCase>
{
};

TEST_P(ImageFiles, WrittenAsAnEditorWrites)
{
   const FileCase & row = GetParam();
   Sandbox box;
   // Every row starts from a freshly created image; `before` holds its bytes for the status and
   // check comparisons.
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   const std::vector<uint8_t> before = box.eeprom();
   if (row.setup)
   {
      row.setup(box);
   }
   // The variant with the sandbox's configuration where a row names it.
   const RunResult r =
      row.options.program.empty() ? run_image(box, row.args, row.options) : box.run(row.args, row.options);
   EXPECT_EQ(r.status, row.status);
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.errors.substr(0U, row.error_start.size()), row.error_start) << r.errors;
   // A row with no expected error must leave standard error empty, and a row with one must write
   // something.
   EXPECT_EQ(r.errors.empty(), row.error_start.empty()) << r.errors;
   if (row.status != 0)
   {
      // A failed command must not have touched the image.
      EXPECT_EQ(box.eeprom(), before);
   }
   // stray_files lists sandbox files missing from `kept`, which catches a leftover temporary file
   // or a file made in the wrong place.
   std::vector<std::string> stray = stray_files(box, row.kept);
   EXPECT_EQ(stray, std::vector<std::string>{});
   if (row.check)
   {
      row.check(box, before);
   }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageFiles, testing::ValuesIn(file_cases()),
                         [](const testing::TestParamInfo<FileCase> & info) { return std::string(info.param.name); });

// Two scripts setting different fields of one image at once: no set starts
// from an image another one is replacing, so every value lands.
TEST(ImageFilesConcurrent, TwoSetLoopsLoseNoUpdate)
{
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   // Both fields start at 0, so the first read in each loop expects "0".
   expect_run(run_image(box, {"set", kEepromFile, "udreqdf=0", "ecuudcounter=0"}), "", 0);
   const int rounds = kSampleLongRuns ? 8 : 30;
   // Each loop reads its own field, then sets it one higher. If a set started from an image the
   // other loop was replacing, the replacement would write back an older value and a later read
   // would fall behind.
   const auto loop = [&box, rounds](const std::string & field)
   {
      for (int value = 1; value <= rounds; ++value)
      {
         // The other loop never touches this field: it holds what this loop set last.
         EXPECT_EQ(box.run({"-r", field}).output, std::to_string(value - 1) + "\n") << field;
         EXPECT_EQ(run_image(box, {"set", kEepromFile, field + "=" + std::to_string(value)}).status, 0) << field;
      }
   };
   // The two loops run at once: ecuudcounter on this thread and udreqdf on the test's own.
   std::thread other(loop, "ecuudcounter");
   loop("udreqdf");
   other.join();
   // After both loops each field holds `rounds`, so no update was lost.
   expect_run(box.run({"-r", "udreqdf"}), std::to_string(rounds) + "\n", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(rounds) + "\n", 0);
   EXPECT_EQ(stray_files(box, {kEepromFile}), std::vector<std::string>{});
}

// A simulator's mark on the image without its mount: one that is stopping
// (its mount is gone, the mark goes when it ends) is waited for, one that
// stays is reported after a while.
TEST(ImageFilesServed, MarkWithoutAMountIsWaitedForThenReported)
{
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   const int mark = open(box.dir.path(kEepromFile).c_str(), O_RDONLY | O_CLOEXEC);
   // The mark is made on this open descriptor and lasts while the descriptor stays open; the
   // assertion requires making it to succeed.
   ASSERT_TRUE(m_image_mark_served(mark));
   const auto start = std::chrono::steady_clock::now();
   const RunResult kept = run_image(box, {"set", kEepromFile, "udreqdf=7"});
   // A mark that stays makes set wait at least two seconds before it gives up.
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
   EXPECT_EQ(kept.status, 2);
   EXPECT_EQ(kept.errors, "zel_eep_image: eeprom.bin: in use by a running zel_eep_sim: change it through its device "
                          "with zel_eep, or stop the simulator first\n");

   // The descriptor closes 300 ms into the second set, while that set is still waiting, so the set
   // then completes with status 0.
   std::thread stopping(
      [mark]()
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         (void)close(mark);
      });
   expect_run(run_image(box, {"set", kEepromFile, "udreqdf=7"}), "", 0);
   stopping.join();
   EXPECT_EQ(box.eeprom()[258], 7U);
}

// Reading an image file needs no /proc: show and check lock it through the
// name it was opened by.
TEST(ImageFilesWithoutProc, ShowAndCheckReadAnImage)
{
   // Runs with kSampleLongRuns skip this test, as the skip message says.
   if (kSampleLongRuns)
   {
      GTEST_SKIP() << "the emulator and the sanitizers need /proc themselves";
   }
   Sandbox box;
   expect_run(run_image(box, {"create", kSample, kEepromFile}), "", 0);
   const RunOptions no_proc =
      under_prefix({"unshare", "--mount", "--", "sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "sh"});
   for (const std::vector<std::string> & args :
        {std::vector<std::string>{"check", kEepromFile}, std::vector<std::string>{"show", "--json", kEepromFile}})
   {
      SCOPED_TRACE(args[0]);
      // The run with /proc gives the expected output; the run without it must match it exactly
      // with status 0.
      const RunResult with_proc = run_image(box, args);
      ASSERT_EQ(with_proc.status, 0) << with_proc.errors;
      expect_run(run_image(box, args, no_proc), with_proc.output, 0);
   }
}
}  // namespace
