// The fixture's own promise: a test that overruns its time-out leaves no
// mount and no directory behind. ctest ends such a test by stopping it and
// killing it and every process below it with SIGKILL; the test here does
// the same to a test process of its own that has mounted a device.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "simulated_device.h"

namespace
{
constexpr auto kPatience = std::chrono::seconds(10);

// The processes whose parent is pid, from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
   std::vector<pid_t> children;
   DIR * const proc = opendir("/proc");
   if (proc == nullptr)
   {
      return children;
   }
   while (const struct dirent * entry = readdir(proc))
   {
      std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
      std::string text;
      if (!std::getline(stat_file, text) || (text.rfind(')') == std::string::npos))
      {
         continue;
      }
      // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
      std::istringstream fields(text.substr(text.rfind(')') + 1U));
      char state = 0;
      pid_t parent = 0;
      if ((fields >> state >> parent) && (parent == pid))
      {
         children.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
      }
   }
   closedir(proc);
   return children;
}

// As ctest ends a test at its time-out: the test stopped, then it and every
// process below it killed.
void kill_as_ctest_does(pid_t test)
{
   (void)kill(test, SIGSTOP);
   std::vector<pid_t> tree = {test};
   for (size_t i = 0U; i < tree.size(); ++i)
   {
      const std::vector<pid_t> children = children_of(tree[i]);
      tree.insert(tree.end(), children.begin(), children.end());
   }
   for (const pid_t pid : tree)
   {
      (void)kill(pid, SIGKILL);
   }
}

bool in_proc_mounts(const std::string & dir)
{
   std::ifstream mounts("/proc/mounts");
   for (std::string line; std::getline(mounts, line);)
   {
      std::istringstream fields(line);
      std::string source;
      std::string target;
      if ((fields >> source >> target) && (target == dir))
      {
         return true;
      }
   }
   return false;
}

bool eventually(const std::function<bool()> & condition)
{
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   while (!condition())
   {
      if (std::chrono::steady_clock::now() > deadline)
      {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return true;
}

int remove_entry(const char * path, const struct stat *, int, struct FTW *)
{
   return std::remove(path);
}

// Orphans of the killed test come to this process, so that it can reap
// them and see that none is left running.
class Subreaper
{
 public:
   Subreaper()
   {
      (void)prctl(PR_SET_CHILD_SUBREAPER, 1UL);
   }
   ~Subreaper()
   {
      (void)prctl(PR_SET_CHILD_SUBREAPER, 0UL);
   }
   Subreaper(const Subreaper &) = delete;
   Subreaper & operator=(const Subreaper &) = delete;

   // Waits for every child to end; kills those still there after the patience.
   static bool reap_all()
   {
      const bool ended = eventually(
         []
         {
            while (waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            return children_of(getpid()).empty();
         });
      for (const pid_t pid : children_of(getpid()))
      {
         (void)kill(pid, SIGKILL);
         (void)waitpid(pid, nullptr, 0);
      }
      return ended;
   }
};

// A test process of its own: mounts a device, reports its mountpoint on
// the pipe and waits to be killed.
pid_t start_test_process(int report_fd)
{
   const pid_t pid = fork();
   if (pid != 0)
   {
      return pid;
   }
   try
   {
      const SimulatedDevice device(production_image());
      const std::string line = device.mountpoint() + "\n";
      if (write(report_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
      {
         for (;;)
         {
            (void)pause();
         }
      }
   }
   catch (const std::exception &)
   {
   }
   _exit(1);
}

std::string read_line(int fd)
{
   std::string line;
   struct pollfd wait_for = {fd, POLLIN, 0};
   char byte = 0;
   while ((poll(&wait_for, 1, 15000) > 0) && (read(fd, &byte, 1U) == 1) && (byte != '\n'))
   {
      line.push_back(byte);
   }
   return line;
}

using DeviceFixture = DeviceTest;

TEST_F(DeviceFixture, TimedOutTestLeavesNoMountAndNoDirectory)
{
   const Subreaper subreaper;
   int report[2];
   ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
   const pid_t test = start_test_process(report[1]);
   (void)close(report[1]);
   const std::string mountpoint = read_line(report[0]);
   (void)close(report[0]);
   kill_as_ctest_does(test);
   (void)waitpid(test, nullptr, 0);
   ASSERT_FALSE(mountpoint.empty()) << "the test process could not mount the device";
   const std::string sandbox = mountpoint.substr(0U, mountpoint.rfind('/'));

   const bool unmounted = eventually([&mountpoint] { return !in_proc_mounts(mountpoint); });
   const bool removed = eventually([&sandbox] { return access(sandbox.c_str(), F_OK) != 0; });
   // What the fixture failed to clean up is cleaned up here.
   if (!unmounted)
   {
      (void)umount2(mountpoint.c_str(), MNT_DETACH);
   }
   (void)nftw(sandbox.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
   const bool all_ended = Subreaper::reap_all();

   EXPECT_TRUE(unmounted) << mountpoint << " was left mounted";
   EXPECT_TRUE(removed) << sandbox << " was left behind";
   EXPECT_TRUE(all_ended) << "a process of the killed test was still running";
}
}  // namespace
