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
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Runs the simulator in a child. With hide_fuse, the child gets its own
// mount namespace with an empty /dev, as on a machine without FUSE; status
// 125 says that namespace could not be made.
Ended run_simulator(const std::vector<std::string> & args, bool hide_fuse)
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
      std::vector<char *> argv = {const_cast<char *>(kSimProgram)};
      for (const std::string & arg : args)
      {
         argv.push_back(const_cast<char *>(arg.c_str()));
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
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

struct StartCase
{
   const char * name;
   std::vector<std::string> args;  // "{dir}": a directory holding the file "image" and the directory "mnt"
   const char * message;           // without "zel_eep_sim: " and the line end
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
   dir.make_dir("mnt");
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
};

INSTANTIATE_TEST_SUITE_P(SimStart, SimStart, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase> & info) { return std::string(info.param.name); });

TEST(SimStart, HelpGoesToStandardOutput)
{
   const Ended ended = run_simulator({"--help"}, false);
   EXPECT_EQ(ended.status, 0);
   EXPECT_EQ(ended.errors, "");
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
