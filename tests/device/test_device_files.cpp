// The simulator as any program sees it: how it refuses to start, the two
// files it mounts, what reaches it through the kernel, and how it stops.
// What the device does with each call is tested without FUSE in
// tests/simulator; here the calls go through the mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "image_file_lock.h"
#include "simulated_device.h"

namespace
{
// ---------------------------------------------------------------------------
// Start-up failures: one line on standard error, exit status 1, never a hang.

struct Ended
{
   int status = -1;
   std::string errors;
};

// Standard output closed (>&-), as a stdout_path.
const char * const kClosed = "";

// In a forked child: becomes the simulator with these arguments.
[[noreturn]] void exec_simulator(const std::vector<std::string> & args)
{
   std::vector<char *> argv = {const_cast<char *>(kSimProgram)};
   for (const std::string & arg : args)
   {
      argv.push_back(const_cast<char *>(arg.c_str()));
   }
   argv.push_back(nullptr);
   execv(argv[0], argv.data());
   _exit(127);
}

// Runs the simulator in a child. With hide_fuse, the child gets its own
// mount namespace with an empty /dev, as on a machine without FUSE; status
// 125 says that namespace could not be made. Standard output goes to
// stdout_path when given, or is closed when that is kClosed.
Ended run_simulator(const std::vector<std::string> & args, bool hide_fuse, const char * stdout_path = nullptr)
{
   int err_pipe[2];
   if (pipe(err_pipe) != 0)
   {
      throw std::runtime_error("pipe failed");
   }
   const pid_t pid = fork();
   if (pid == 0)
   {
      if (hide_fuse &&
          ((unshare(CLONE_NEWNS) != 0) || (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ||
           (mount("none", "/dev", "tmpfs", 0, nullptr) != 0)))
      {
         _exit(125);
      }
      (void)dup2(err_pipe[1], 2);
      if (stdout_path == kClosed)
      {
         (void)close(1);
      }
      const int out_fd = (stdout_path == kClosed) ? -2 : ((stdout_path != nullptr) ? open(stdout_path, O_WRONLY) : 1);
      if ((out_fd == -1) || ((out_fd >= 0) && (dup2(out_fd, 1) < 0)))
      {
         _exit(124);
      }
      exec_simulator(args);
   }
   close(err_pipe[1]);
   Ended ended;
   struct pollfd fd = {err_pipe[0], POLLIN, 0};
   char buffer[512];
   ssize_t got = 1;
   // A simulator that does not end within 10 s has hung: kill it.
   while ((got > 0) && (poll(&fd, 1, 10000) > 0))
   {
      got = read(err_pipe[0], buffer, sizeof(buffer));
      ended.errors.append(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
   }
   close(err_pipe[0]);
   if (got > 0)
   {
      (void)kill(pid, SIGKILL);
   }
   int wait_status = 0;
   (void)waitpid(pid, &wait_status, 0);
   ended.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
   return ended;
}

std::string replace_dir(std::string text, const std::string & dir)
{
   for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
   {
      text.replace(at, 5U, dir);
   }
   return text;
}

// The mounts on the directory, from the mount table.
size_t mounts_on(const std::string & path);

// Detaches whatever is mounted on the directories when the scope ends,
// stacked mounts too: a start that should have been refused and was not
// leaves no device behind.
struct Unmounted
{
   std::vector<std::string> dirs;
   size_t keep = 0U;  // mounts on each directory that are not the test's to remove
   ~Unmounted();
};

struct StartCase
{
   const char * name;
   // "{dir}": a directory holding the files "image" (454 bytes), "s0",
   // "s10", "s453" and "s65537" (images of that size), "ro" (454 bytes,
   // mode 0444), "link" (a hard link to image) and "fifo" (a FIFO nobody
   // reads), the empty directory "mnt" and the directory "full" holding a
   // file.
   std::vector<std::string> args;
   const char * message;  // without "zel_eep_sim: " and the line end
   bool hide_fuse;
};

void PrintTo(const StartCase & c, std::ostream * os)
{
   *os << c.name;
}

class SimStart : public testing::TestWithParam<StartCase>
{
};

TEST_P(SimStart, RefusesWithOneLine)
{
   const StartCase & c = GetParam();
   const TempDir dir;
   dir.write("image", std::string(454U, '\0'));
   for (const size_t size : {0U, 10U, 453U, 65537U})
   {
      dir.write("s" + std::to_string(size), std::string(size, '\0'));
   }
   dir.write("ro", std::string(454U, '\0'));
   ASSERT_EQ(chmod(dir.path("ro").c_str(), 0444), 0);
   ASSERT_EQ(link(dir.path("image").c_str(), dir.path("link").c_str()), 0);
   ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
   dir.make_dir("mnt");
   dir.make_dir("full");
   dir.write("full/kept", "x");
   const Unmounted cleanup{{dir.path("mnt"), dir.path("full")}};
   std::vector<std::string> args;
   for (const std::string & arg : c.args)
   {
      args.push_back(replace_dir(arg, dir.path()));
   }
   const Ended ended = run_simulator(args, c.hide_fuse);
   if (c.hide_fuse && (ended.status == 125))
   {
      GTEST_SKIP() << "cannot hide /dev/fuse here (needs a mount namespace)";
   }
   EXPECT_EQ(ended.errors, "zel_eep_sim: " + replace_dir(c.message, dir.path()) + "\n");
   EXPECT_EQ(ended.status, 1);
   EXPECT_EQ(dir.read("image"), std::string(454U, '\0'));
   EXPECT_EQ(dir.read("ro"), std::string(454U, '\0'));
   EXPECT_EQ(dir.read("full/kept"), "x");
   EXPECT_EQ(mounts_on(dir.path("mnt")), 0U);
}

const StartCase kStartCases[] = {
   {"NoOperands", {}, "expected IMAGE and MOUNTPOINT, got 0 operand(s) (see zel_eep_sim --help)", false},
   {"BadValue",
    {"--wp", "keep", "{dir}/image", "{dir}/mnt"},
    "invalid value for --wp: 'keep' (see zel_eep_sim --help)",
    false},
   {"MissingImage", {"{dir}/none", "{dir}/mnt"}, "{dir}/none: No such file or directory", false},
   {"ImageIsDirectory", {"{dir}/mnt", "{dir}/mnt"}, "{dir}/mnt: Is a directory", false},
   {"ImageIsDevice", {"/dev/null", "{dir}/mnt"}, "/dev/null: not a regular file", false},
   {"MissingMountpoint", {"{dir}/image", "{dir}/none"}, "{dir}/none: No such file or directory", false},
   {"MountpointIsFile", {"{dir}/image", "{dir}/image"}, "{dir}/image: not a directory", false},
   {"LogInMissingDirectory",
    {"--log", "{dir}/none/log", "{dir}/image", "{dir}/mnt"},
    "{dir}/none/log: No such file or directory",
    false},
   {"NoFuse", {"{dir}/image", "{dir}/mnt"}, "FUSE is not available: /dev/fuse: No such file or directory", true},
   {"EmptyImage",
    {"{dir}/s0", "{dir}/mnt"},
    "{dir}/s0: too short for the EEPROM's lists (0 bytes, at least 454)",
    false},
   {"TenByteImage",
    {"--daemon", "{dir}/s10", "{dir}/mnt"},
    "{dir}/s10: too short for the EEPROM's lists (10 bytes, at least 454)",
    false},
   {"ImageOneByteShort",
    {"{dir}/s453", "{dir}/mnt"},
    "{dir}/s453: too short for the EEPROM's lists (453 bytes, at least 454)",
    false},
   {"MountpointNotEmpty", {"--daemon", "{dir}/image", "{dir}/full"}, "{dir}/full: not empty", false},
   {"LogIsImage",
    {"--log", "{dir}/image", "{dir}/image", "{dir}/mnt"},
    "{dir}/image: is the image; the log needs a file of its own",
    false},
   {"LogIsImageByAnotherName",
    {"--daemon", "--log={dir}/link", "{dir}/image", "{dir}/mnt"},
    "{dir}/link: is the image; the log needs a file of its own",
    false},
   // Refused at once: an open for writing would wait for a reader for good.
   {"LogIsFifo",
    {"--daemon", "--log", "{dir}/fifo", "{dir}/image", "{dir}/mnt"},
    "{dir}/fifo: not a regular file",
    false},
   {"LogIsDevice",
    {"--daemon", "--log", "/dev/null", "{dir}/image", "{dir}/mnt"},
    "/dev/null: not a regular file",
    false},
   // The image tool's upper bound: an image it cannot read is no device.
   {"ImageOneByteTooLarge",
    {"--daemon", "{dir}/s65537", "{dir}/mnt"},
    "{dir}/s65537: too large for an EEPROM image (65537 bytes, at most 65536)",
    false},
   // Root may write any file; a file nobody may write stays as it is.
   {"ReadOnlyImage",
    {"--daemon", "{dir}/ro", "{dir}/mnt"},
    "{dir}/ro: read-only (mode 0444): serve it with --read-only, or make it writable",
    false},
   {"SwitchWithValue",
    {"--daemon=1", "{dir}/image", "{dir}/mnt"},
    "option --daemon takes no value (see zel_eep_sim --help)",
    false},
};

INSTANTIATE_TEST_SUITE_P(SimStart, SimStart, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase> & info) { return std::string(info.param.name); });

TEST(SimStart, HelpGoesToStandardOutput)
{
   const Ended ended = run_simulator({"--help"}, false);
   EXPECT_EQ(ended.status, 0);
   EXPECT_EQ(ended.errors, "");
}

TEST(SimStart, HelpThatCannotBeWrittenFails)
{
   const Ended ended = run_simulator({"--help"}, false, "/dev/full");
   EXPECT_EQ(ended.errors, "zel_eep_sim: standard output: No space left on device\n");
   EXPECT_EQ(ended.status, 1);
}

// Written into the /dev/null that stands in for a closed output, the text
// would not arrive either.
TEST(SimStart, HelpToAClosedOutputFails)
{
   const Ended ended = run_simulator({"--help"}, false, kClosed);
   EXPECT_EQ(ended.errors, "zel_eep_sim: standard output is closed\n");
   EXPECT_EQ(ended.status, 1);
}

// The lines of /proc/self/mountinfo whose mount point is path.
size_t mounts_on(const std::string & path)
{
   std::FILE * const info = std::fopen("/proc/self/mountinfo", "r");
   size_t count = 0U;
   char line[4096];
   while ((info != nullptr) && (std::fgets(line, sizeof(line), info) != nullptr))
   {
      char point[4096];
      count += ((std::sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1) && (path == point)) ? 1U : 0U;
   }
   if (info != nullptr)
   {
      (void)std::fclose(info);
   }
   return count;
}

Unmounted::~Unmounted()
{
   for (const std::string & dir : dirs)
   {
      for (size_t left = mounts_on(dir); left > keep; --left)
      {
         (void)umount2(dir.c_str(), MNT_DETACH);
      }
   }
}

// A second simulator on a mounted device's directory, in the foreground or
// as a daemon, is refused and mounts nothing over it: the device stays the
// one that answers.
TEST_F(DeviceTest, SecondSimulatorOnAMountedDirectoryIsRefused)
{
   const SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   const TempDir dir;
   dir.write("other", std::string(512U, '\xA5'));
   ASSERT_EQ(mounts_on(device.mountpoint()), 1U);
   const Unmounted cleanup{{device.mountpoint()}, 1U};
   for (const bool daemon : {false, true})
   {
      std::vector<std::string> args = {dir.path("other"), device.mountpoint()};
      if (daemon)
      {
         args.insert(args.begin(), "--daemon");
      }
      const Ended ended = run_simulator(args, false);
      EXPECT_EQ(ended.errors, "zel_eep_sim: " + device.mountpoint() + ": already a mount point\n");
      EXPECT_EQ(ended.status, 1);
      EXPECT_EQ(mounts_on(device.mountpoint()), 1U);
   }
   EXPECT_EQ(device.lock(), "unlocked\n");
   struct stat status = {};
   ASSERT_EQ(stat(device.eeprom_path().c_str(), &status), 0);
   EXPECT_EQ(status.st_size, static_cast<off_t>(kEepromSize));
}

// Of two simulators started on one directory at once, the one that finds
// it claimed by the other (which holds the directory's lock until it has
// mounted) gives up.
TEST_F(DeviceTest, ClaimedMountpointIsRefused)
{
   const TempDir dir;
   dir.write("image", std::string(512U, '\0'));
   dir.make_dir("mnt");
   const Unmounted cleanup{{dir.path("mnt")}};
   const int claim = open(dir.path("mnt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   ASSERT_GE(claim, 0);
   ASSERT_EQ(flock(claim, LOCK_EX), 0);
   const Ended ended = run_simulator({"--daemon", dir.path("image"), dir.path("mnt")}, false);
   (void)close(claim);
   EXPECT_EQ(ended.errors, "zel_eep_sim: " + dir.path("mnt") + ": another zel_eep_sim is mounting it\n");
   EXPECT_EQ(ended.status, 1);
   EXPECT_EQ(mounts_on(dir.path("mnt")), 0U);
}

// Starts the simulator with --daemon (first in args), its errors into the
// file errors_path: a daemon that has mounted leaves the helpers that keep
// the mount with a copy of the descriptor it started with, so a pipe would
// stay open. Killed when it has not returned within 20 s.
Ended start_daemon(const std::vector<std::string> & args, const std::string & errors_path)
{
   const pid_t pid = fork();
   if (pid == 0)
   {
      const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if ((errors < 0) || (dup2(errors, 2) < 0))
      {
         _exit(124);
      }
      exec_simulator(args);
   }
   int wait_status = 0;
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (waitpid(pid, &wait_status, WNOHANG) == 0)
   {
      if (std::chrono::steady_clock::now() > deadline)
      {
         (void)kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   Ended ended;
   ended.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
   std::FILE * const file = std::fopen(errors_path.c_str(), "r");
   char buffer[512];
   for (size_t got = 1U; (file != nullptr) && (got > 0U);)
   {
      got = std::fread(buffer, 1U, sizeof(buffer), file);
      ended.errors.append(buffer, got);
   }
   if (file != nullptr)
   {
      (void)std::fclose(file);
   }
   return ended;
}

// One image is one device: a second simulator on an image that one serves,
// by any name, is refused, and the first goes on serving it alone.
TEST_F(DeviceTest, SecondSimulatorOnAServedImageIsRefused)
{
   const SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   const std::string image = device.sandbox().dir.path(kEepromFile);
   const TempDir dir;
   dir.make_dir("mnt");
   ASSERT_EQ(link(image.c_str(), dir.path("link").c_str()), 0);
   ASSERT_EQ(symlink(image.c_str(), dir.path("symlink").c_str()), 0);
   const Unmounted cleanup{{dir.path("mnt")}};
   for (const std::string & name : {image, dir.path("link"), dir.path("symlink")})
   {
      SCOPED_TRACE(name);
      const Ended ended = run_simulator({"--daemon", name, dir.path("mnt")}, false);
      EXPECT_EQ(ended.errors,
                "zel_eep_sim: " + name + ": already served by another zel_eep_sim: one image is one device\n");
      EXPECT_EQ(ended.status, 1);
      EXPECT_EQ(mounts_on(dir.path("mnt")), 0U);
   }
   expect_run(device.run({"-w", "ecuudcounter", "7"}), "", 0);
   EXPECT_EQ(device.image()[452], 7U);
}

// Of two simulators started on one image at the same moment, one serves it
// and the other is refused: looking for a mark and setting one is one step.
TEST_F(DeviceTest, OfTwoSimulatorsStartedOnOneImageOneServes)
{
   const TempDir dir;
   dir.write("image", std::string(512U, '\0'));
   dir.make_dir("a");
   dir.make_dir("b");
   for (int round = 1; round <= 5; ++round)
   {
      SCOPED_TRACE("round " + std::to_string(round));
      const Unmounted cleanup{{dir.path("a"), dir.path("b")}};
      Ended first;
      std::thread other(
         [&first, &dir]() {
            first = start_daemon({"--daemon", dir.path("image"), dir.path("a")}, dir.path("a.err"));
         });
      const Ended second = start_daemon({"--daemon", dir.path("image"), dir.path("b")}, dir.path("b.err"));
      other.join();
      EXPECT_EQ(((first.status == 0) ? 1 : 0) + ((second.status == 0) ? 1 : 0), 1) << first.errors << second.errors;
      EXPECT_EQ(mounts_on(dir.path("a")) + mounts_on(dir.path("b")), 1U);
      const std::string refused = (first.status == 0) ? second.errors : first.errors;
      EXPECT_EQ(refused, "zel_eep_sim: " + dir.path("image") +
                            ": already served by another zel_eep_sim: one image is one device\n");
      for (const char * mnt : {"a", "b"})
      {
         if (mounts_on(dir.path(mnt)) == 1U)
         {
            ASSERT_EQ(std::system(("fusermount3 -u '" + dir.path(mnt) + "'").c_str()), 0);
         }
      }
      // The simulator drops its mark as it ends, after the unmount.
      const int image = open(dir.path("image").c_str(), O_RDONLY | O_CLOEXEC);
      for (int wait = 0; (wait < 1000) && m_image_is_served(image); ++wait)
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(m_image_is_served(image));
      (void)close(image);
   }
}

// The bounds are the image tool's, both included; a file nobody may write
// is served as a read-only EEPROM, unchanged.
TEST_F(DeviceTest, ImagesAtTheBoundsAndReadOnlyImagesAreServed)
{
   const struct
   {
      const char * name;
      size_t size;
      mode_t mode;
      std::vector<std::string> options;
   } cases[] = {
      {"smallest", 454U, 0644, {}},
      {"largest", 65536U, 0644, {}},
      {"read-only", 512U, 0444, {"--read-only"}},
   };
   for (const auto & c : cases)
   {
      SCOPED_TRACE(c.name);
      const TempDir dir;
      const std::string bytes(c.size, '\x5A');
      dir.write("image", bytes);
      ASSERT_EQ(chmod(dir.path("image").c_str(), c.mode), 0);
      dir.make_dir("mnt");
      const Unmounted cleanup{{dir.path("mnt")}};
      std::vector<std::string> args = {"--daemon"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"--lock", "unlocked", dir.path("image"), dir.path("mnt")});
      const Ended ended = start_daemon(args, dir.path("errors"));
      EXPECT_EQ(ended.errors, "");
      ASSERT_EQ(ended.status, 0);
      struct stat status = {};
      EXPECT_EQ(stat(dir.path("mnt/eeprom").c_str(), &status), 0);
      EXPECT_EQ(status.st_size, static_cast<off_t>(c.size));
      const int fd = open(dir.path("mnt/eeprom").c_str(), O_WRONLY);
      EXPECT_EQ((fd >= 0) ? 0 : errno, (c.mode == 0444) ? EACCES : 0);
      if (fd >= 0)
      {
         (void)close(fd);
      }
      EXPECT_EQ(std::system(("fusermount3 -u '" + dir.path("mnt") + "'").c_str()), 0);
      EXPECT_EQ(dir.read("image"), bytes);
   }
}

// The wait for a program that replaces the image is 5 s of time, not of
// polls: a simulator stopped for 6 s in the middle of it gives up as soon
// as it runs again, where counting polls would wait 5 s more.
TEST_F(DeviceTest, WaitForTheImageIsMeasuredInTime)
{
   const TempDir dir;
   dir.write("image", std::string(512U, '\0'));
   dir.make_dir("mnt");
   const Unmounted cleanup{{dir.path("mnt")}};
   const int replacing = open(dir.path("image").c_str(), O_RDONLY | O_CLOEXEC);
   ASSERT_GE(replacing, 0);
   ASSERT_EQ(flock(replacing, LOCK_EX), 0);
   const auto start = std::chrono::steady_clock::now();
   const pid_t pid = fork();
   if (pid == 0)
   {
      execl(kSimProgram, kSimProgram, dir.path("image").c_str(), dir.path("mnt").c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   std::this_thread::sleep_for(std::chrono::milliseconds(500));
   (void)kill(pid, SIGSTOP);
   std::this_thread::sleep_for(std::chrono::seconds(6));
   (void)kill(pid, SIGCONT);
   int wait_status = 0;
   ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   (void)close(replacing);
   EXPECT_TRUE(WIFEXITED(wait_status) && (WEXITSTATUS(wait_status) == 1)) << wait_status;
   EXPECT_GE(seconds, 6.5);
   // Counting polls it would end 11 s after the start at the earliest.
   EXPECT_LT(seconds, 10.0);
   EXPECT_EQ(mounts_on(dir.path("mnt")), 0U);
}

// Started with standard error closed (2>&-), the simulator must not open
// the image as descriptor 2 and write its start-up message into it.
TEST(SimStart, ClosedStandardErrorNeverReachesTheImage)
{
   const TempDir dir;
   const std::string image(454U, '\xA5');
   dir.write("image", image);
   const std::string image_path = dir.path("image");
   const std::string missing = dir.path("none");
   const pid_t pid = fork();
   if (pid == 0)
   {
      (void)close(2);
      execl(kSimProgram, kSimProgram, image_path.c_str(), missing.c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   int wait_status = 0;
   ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
   EXPECT_TRUE(WIFEXITED(wait_status) && (WEXITSTATUS(wait_status) == 1)) << wait_status;
   EXPECT_EQ(dir.read("image"), image);
}

// ---------------------------------------------------------------------------
// The mounted directory.

std::vector<std::string> entries(const std::string & dir)
{
   std::vector<std::string> names;
   DIR * const stream = opendir(dir.c_str());
   if (stream == nullptr)
   {
      return names;
   }
   while (const struct dirent * entry = readdir(stream))
   {
      names.emplace_back(entry->d_name);
   }
   closedir(stream);
   std::sort(names.begin(), names.end());
   return names;
}

// errno after a call that returned -1; 0 when it succeeded.
int error_of(int result)
{
   return (result < 0) ? errno : 0;
}

using DeviceFiles = DeviceTest;

TEST_F(DeviceFiles, HoldsOnlyEepromAndLock)
{
   SimulatedDevice device(production_image());
   const std::string mnt = device.mountpoint();
   EXPECT_EQ(entries(mnt), (std::vector<std::string>{".", "..", "eeprom", "lock"}));
   struct stat status = {};
   ASSERT_EQ(stat(device.eeprom_path().c_str(), &status), 0);
   EXPECT_EQ(status.st_size, static_cast<off_t>(kEepromSize));

   const std::pair<const char *, std::function<int()>> attempts[] = {
      {"create", [&] { return error_of(open((mnt + "/new").c_str(), O_CREAT | O_WRONLY, 0644)); }},
      {"mkdir", [&] { return error_of(mkdir((mnt + "/dir").c_str(), 0755)); }},
      {"unlink", [&] { return error_of(unlink(device.lock_path().c_str())); }},
      {"rename", [&] { return error_of(std::rename(device.eeprom_path().c_str(), (mnt + "/x").c_str())); }},
      {"symlink", [&] { return error_of(symlink("eeprom", (mnt + "/link").c_str())); }},
   };
   const int expected[] = {EACCES, EPERM, EPERM, EPERM, EPERM};
   for (size_t i = 0U; i < std::size(attempts); ++i)
   {
      EXPECT_EQ(attempts[i].second(), expected[i]) << attempts[i].first;
   }
   EXPECT_EQ(entries(mnt), (std::vector<std::string>{".", "..", "eeprom", "lock"}));
}

// The kernel passes the device's answers on unchanged: no clipping at the
// file size of its own, no page cache, no truncation.
TEST_F(DeviceFiles, EepromKeepsItsSizeAndEveryCallReachesIt)
{
   SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   const int fd = open(device.eeprom_path().c_str(), O_RDWR);
   ASSERT_GE(fd, 0);
   char buffer[32];
   EXPECT_EQ(pread(fd, buffer, 32U, 440), 14);
   EXPECT_EQ(pread(fd, buffer, 32U, 454), 0);
   EXPECT_EQ(pwrite(fd, "abcd", 4U, 452), 2);
   EXPECT_EQ(error_of(static_cast<int>(pwrite(fd, "ab", 2U, 454))), EFBIG);
   EXPECT_EQ(pread(fd, buffer, 2U, 452), 2);
   EXPECT_EQ(pread(fd, buffer, 2U, 452), 2);  // asked again, answered again
   close(fd);
   EXPECT_EQ(std::string(buffer, 2U), "ab");

   const int truncating = open(device.eeprom_path().c_str(), O_WRONLY | O_TRUNC);
   EXPECT_GE(truncating, 0);
   close(truncating);
   struct stat status = {};
   ASSERT_EQ(stat(device.eeprom_path().c_str(), &status), 0);
   EXPECT_EQ(status.st_size, static_cast<off_t>(kEepromSize));
   // The image holds every accepted byte at once, while still mounted.
   EXPECT_EQ(device.image(), production_image().put_text(452U, "ab").bytes);
   EXPECT_EQ(device.log_lines(),
             (std::vector<std::string>{"eeprom read 440 32 ok 14", "eeprom read 454 32 ok 0", "eeprom write 452 4 ok 2",
                                       "eeprom write 454 2 EFBIG", "eeprom read 452 2 ok", "eeprom read 452 2 ok"}));
}

// However a file is truncated, the call succeeds and nothing changes: the
// size the kernel keeps included, so an appending write still starts at the
// end and fails with EFBIG (: > eeprom; echo x >> eeprom).
struct TruncateCase
{
   const char * name;
   int (*truncate_file)(const char * path);  // 0 or the errno
};

void PrintTo(const TruncateCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceTruncate = DeviceTestWithParam<TruncateCase>;

int open_truncating(const char * path)
{
   const int fd = open(path, O_WRONLY | O_TRUNC);
   const int error = error_of(fd);
   (void)close(fd);
   return error;
}

int ftruncate_to_zero(const char * path)
{
   const int fd = open(path, O_WRONLY);
   const int error = (fd < 0) ? errno : error_of(ftruncate(fd, 0));
   (void)close(fd);
   return error;
}

int append(const std::string & path, const std::string & text)
{
   const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
   const int error = (fd < 0) ? errno : error_of(static_cast<int>(write(fd, text.data(), text.size())));
   (void)close(fd);
   return error;
}

off_t size_of(const std::string & path)
{
   struct stat status = {};
   return (stat(path.c_str(), &status) == 0) ? status.st_size : -1;
}

TEST_P(DeviceTruncate, ChangesNothing)
{
   SimulatedDevice device(production_image(), {"--lock", "unlocked"});
   // No stat in between: it would fetch the size anew and hide a wrong one.
   EXPECT_EQ(GetParam().truncate_file(device.eeprom_path().c_str()), 0);
   EXPECT_EQ(append(device.eeprom_path(), "AB"), EFBIG);
   EXPECT_EQ(GetParam().truncate_file(device.lock_path().c_str()), 0);
   EXPECT_EQ(size_of(device.eeprom_path()), static_cast<off_t>(kEepromSize));
   EXPECT_EQ(size_of(device.lock_path()), 4096);
   EXPECT_EQ(device.image(), production_image().bytes);
   EXPECT_EQ(device.lock(), "unlocked\n");
}

const TruncateCase kTruncateCases[] = {
   {"TruncatingOpen", open_truncating},
   {"TruncateToZero", [](const char * path) { return error_of(truncate(path, 0)); }},
   {"TruncateLonger", [](const char * path) { return error_of(truncate(path, 8192)); }},
   {"FtruncateToZero", ftruncate_to_zero},
};

INSTANTIATE_TEST_SUITE_P(DeviceTruncate, DeviceTruncate, testing::ValuesIn(kTruncateCases),
                         [](const testing::TestParamInfo<TruncateCase> & info)
                         { return std::string(info.param.name); });

// Writing the lock as a shell does (echo WORD > lock: truncating open, line end).
TEST_F(DeviceFiles, LockTakesEchoedWords)
{
   SimulatedDevice device(production_image());
   const auto echo = [&device](const std::string & text)
   {
      const int fd = open(device.lock_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = (fd < 0) ? errno : error_of(static_cast<int>(write(fd, text.data(), text.size())));
      close(fd);
      return error;
   };
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(echo("vmkd\n"), 0);
   EXPECT_EQ(device.lock(), "unlocked\n");
   EXPECT_EQ(echo("unlock\n"), EINVAL);
   EXPECT_EQ(device.lock(), "unlocked\n");
   EXPECT_EQ(echo("lock\n"), 0);
   EXPECT_EQ(device.lock(), "locked\n");
}

// ---------------------------------------------------------------------------
// Stopping: a signal or an unmount from outside ends the simulator with
// status 0, unmounted, and the image keeps what was written. The signals
// do so also when the simulator inherits them ignored and blocked (a
// script's `cmd &` ignores SIGINT).

struct StopCase
{
   const char * name;
   int signal;  // 0: fusermount3 -u
   bool inherited_ignored;
};

// A signal ignored and blocked in this process for one scope, so that a
// simulator started in it inherits both.
class IgnoredAndBlocked
{
 public:
   explicit IgnoredAndBlocked(int signal) : m_signal(signal)
   {
      (void)sigemptyset(&m_set);
      (void)sigaddset(&m_set, signal);
      m_previous = std::signal(signal, SIG_IGN);
      (void)sigprocmask(SIG_BLOCK, &m_set, nullptr);
   }
   ~IgnoredAndBlocked()
   {
      (void)sigprocmask(SIG_UNBLOCK, &m_set, nullptr);
      (void)std::signal(m_signal, m_previous);
   }
   IgnoredAndBlocked(const IgnoredAndBlocked &) = delete;
   IgnoredAndBlocked & operator=(const IgnoredAndBlocked &) = delete;

 private:
   int m_signal;
   sigset_t m_set = {};
   void (*m_previous)(int) = SIG_DFL;
};

void PrintTo(const StopCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceStop = DeviceTestWithParam<StopCase>;

int fusermount_unmount(const std::string & dir)
{
   const pid_t pid = fork();
   if (pid == 0)
   {
      execlp("fusermount3", "fusermount3", "-u", dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
   }
   int status = 0;
   (void)waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(DeviceStop, UnmountsAndExitsZero)
{
   std::optional<IgnoredAndBlocked> inherited;
   if (GetParam().inherited_ignored)
   {
      inherited.emplace(GetParam().signal);
   }
   SimulatedDevice device(EepromImage(), {"--lock", "unlocked"});
   inherited.reset();
   const int fd = open(device.eeprom_path().c_str(), O_WRONLY);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(pwrite(fd, "\x5A", 1U, 7), 1);
   close(fd);
   if (GetParam().signal == 0)
   {
      ASSERT_EQ(fusermount_unmount(device.mountpoint()), 0);
   }
   EXPECT_EQ(device.stop(GetParam().signal), 0);
   EXPECT_EQ(device.image(), EepromImage().put_u8(7U, 0x5AU).bytes);
   EXPECT_EQ(device.errors(), "");
}

const StopCase kStopCases[] = {
   {"Sigint", SIGINT, false},
   {"Sigterm", SIGTERM, false},
   {"Sighup", SIGHUP, false},
   {"InheritedIgnoredSigint", SIGINT, true},
   {"InheritedIgnoredSigterm", SIGTERM, true},
   {"InheritedIgnoredSighup", SIGHUP, true},
   {"Unmount", 0, false},
};

INSTANTIATE_TEST_SUITE_P(DeviceStop, DeviceStop, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase> & info) { return std::string(info.param.name); });
}  // namespace
