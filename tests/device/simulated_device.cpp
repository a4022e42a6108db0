#include "simulated_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char * const kSimProgram = ZEL_SIM_PROGRAM;
const std::vector<std::string> kReadOnlyEeprom = {"--read-only"};
const std::vector<std::string> kReadOnlyMount = {"--read-only-mount"};

namespace
{
constexpr const char * kMountDir = "dev";
constexpr const char * kLogFile = "device.log";
constexpr const char * kErrorFile = "device.err";
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

dev_t device_of(const char * path)
{
   struct stat status = {};
   return (stat(path, &status) == 0) ? status.st_dev : dev_t{0};
}

// A file system, a dead one too, is mounted on dir inside parent.
bool is_mounted(const char * dir, const char * parent)
{
   return device_of(dir) != device_of(parent);
}

int remove_entry(const char * path, const struct stat *, int, struct FTW *)
{
   return std::remove(path);
}

// The guard's side of the lifeline: returns when the test process has died
// (the connection ended without the byte stop() sends), ends the guard
// otherwise.
void await_death_of_test(int lifeline)
{
   char byte = 0;
   ssize_t got = 0;
   do
   {
      got = read(lifeline, &byte, 1U);
   } while ((got < 0) && (errno == EINTR));
   if (got == 1)
   {
      _exit(0);
   }
}

// Runs in the guard: once the test process has died, gives the simulator
// the time to unmount by itself (it gets SIGTERM when the test dies alone),
// detaches the mount when nobody serves it or the time is up, and removes
// the sandbox as the test's own destructors would have.
[[noreturn]] void guard(int lifeline, const char * sandbox, const char * mountpoint)
{
   // Only the test process may keep the lifeline open: no other descriptor
   // of its stays here, standard output included (ctest waits for its end).
   if ((dup2(lifeline, 3) < 0) || (close_range(4U, ~0U, 0) != 0))
   {
      _exit(1);
   }
   const int null_fd = open("/dev/null", O_RDWR);
   if ((null_fd < 0) || (dup2(null_fd, 0) < 0) || (dup2(null_fd, 1) < 0) || (dup2(null_fd, 2) < 0))
   {
      _exit(1);
   }
   (void)close(null_fd);
   await_death_of_test(3);
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   while (is_mounted(mountpoint, sandbox) && (std::chrono::steady_clock::now() < deadline))
   {
      struct stat status = {};
      if ((stat(mountpoint, &status) != 0) && (errno == ENOTCONN))
      {
         break;  // the simulator is gone: nothing else will unmount
      }
      std::this_thread::sleep_for(kPollInterval);
   }
   if (is_mounted(mountpoint, sandbox))
   {
      (void)umount2(mountpoint, MNT_DETACH);
   }
   (void)nftw(sandbox, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
   _exit(0);
}

// Starts the guard as an orphan, outside the tree of processes below the
// test that a time-out kills.
void start_guard(int lifeline, const std::string & sandbox, const std::string & mountpoint)
{
   const pid_t middle = fork();
   if (middle < 0)
   {
      throw std::runtime_error("fork failed");
   }
   if (middle == 0)
   {
      if (fork() == 0)
      {
         guard(lifeline, sandbox.c_str(), mountpoint.c_str());
      }
      _exit(0);
   }
   (void)waitpid(middle, nullptr, 0);
}

// Reaps the child if it has ended; its wait status in status.
bool reaped(pid_t pid, int & status)
{
   int wait_status = 0;
   if (waitpid(pid, &wait_status, WNOHANG) != pid)
   {
      return false;
   }
   status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
   return true;
}

[[noreturn]] void exec_simulator(const std::vector<std::string> & argv, const std::string & error_file, pid_t parent)
{
   // The simulator unmounts when the test process dies, however it dies.
   if ((prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) || (getppid() != parent))
   {
      _exit(126);
   }
   const int null_fd = open("/dev/null", O_RDWR);
   const int err_fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
   if ((null_fd < 0) || (err_fd < 0) || (dup2(null_fd, 0) < 0) || (dup2(err_fd, 1) < 0) || (dup2(err_fd, 2) < 0))
   {
      _exit(126);
   }
   std::vector<char *> args;
   for (const std::string & word : argv)
   {
      args.push_back(const_cast<char *>(word.c_str()));
   }
   args.push_back(nullptr);
   execv(args[0], args.data());
   _exit(127);
}
}  // namespace

SimulatedDevice::SimulatedDevice(const EepromImage & image, const std::vector<std::string> & options)
{
   m_sandbox.set_eeprom(image);
   m_sandbox.dir.make_dir(kMountDir);
   m_sandbox.set_config(m_sandbox.config_for(eeprom_path(), lock_path()));
   start(options);
}

SimulatedDevice::~SimulatedDevice()
{
   (void)stop();
}

std::string SimulatedDevice::mountpoint() const
{
   return m_sandbox.dir.path(kMountDir);
}

std::string SimulatedDevice::eeprom_path() const
{
   return mountpoint() + "/eeprom";
}

std::string SimulatedDevice::lock_path() const
{
   return mountpoint() + "/lock";
}

std::vector<std::string> SimulatedDevice::log_lines() const
{
   std::vector<std::string> lines;
   std::istringstream log(m_sandbox.dir.read(kLogFile));
   for (std::string line; std::getline(log, line);)
   {
      lines.push_back(line);
   }
   return lines;
}

bool SimulatedDevice::wait_for_log(const std::string & start) const
{
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   for (;;)
   {
      const std::vector<std::string> lines = log_lines();
      if (std::any_of(lines.begin(), lines.end(),
                      [&start](const std::string & line) { return line.rfind(start, 0U) == 0U; }))
      {
         return true;
      }
      if (std::chrono::steady_clock::now() > deadline)
      {
         return false;
      }
      std::this_thread::sleep_for(kPollInterval);
   }
}

void SimulatedDevice::let_others_in() const
{
   if (chmod(m_sandbox.dir.path().c_str(), 0755) != 0)
   {
      throw std::runtime_error("cannot open the sandbox to other users");
   }
}

std::string SimulatedDevice::lock() const
{
   std::ifstream in(lock_path(), std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> SimulatedDevice::image() const
{
   return m_sandbox.eeprom();
}

std::string SimulatedDevice::errors() const
{
   return m_sandbox.dir.read(kErrorFile);
}

bool SimulatedDevice::mounted() const
{
   return is_mounted(mountpoint().c_str(), m_sandbox.dir.path().c_str());
}

void SimulatedDevice::start(const std::vector<std::string> & options)
{
   std::vector<std::string> argv = {kSimProgram, "--log", m_sandbox.dir.path(kLogFile)};
   argv.insert(argv.end(), options.begin(), options.end());
   argv.push_back(m_sandbox.dir.path(kEepromFile));
   argv.push_back(mountpoint());

   // A socket rather than a pipe: telling a guard that is gone raises no SIGPIPE.
   int lifeline[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) != 0)
   {
      throw std::runtime_error("socketpair failed");
   }
   m_lifeline = lifeline[1];
   try
   {
      start_guard(lifeline[0], m_sandbox.dir.path(), mountpoint());
   }
   catch (const std::runtime_error &)
   {
      (void)close(lifeline[0]);
      release_guard();
      throw;
   }
   (void)close(lifeline[0]);

   const pid_t parent = getpid();
   m_pid = fork();
   if (m_pid < 0)
   {
      release_guard();
      throw std::runtime_error("fork failed");
   }
   if (m_pid == 0)
   {
      exec_simulator(argv, m_sandbox.dir.path(kErrorFile), parent);
   }
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   while (!mounted())
   {
      if (reaped(m_pid, m_status))
      {
         m_pid = -1;
         release_guard();
         throw std::runtime_error("zel_eep_sim ended with status " + std::to_string(m_status) + ": " + errors());
      }
      if (std::chrono::steady_clock::now() > deadline)
      {
         (void)stop();
         throw std::runtime_error("zel_eep_sim did not mount within 10 s: " + errors());
      }
      std::this_thread::sleep_for(kPollInterval);
   }
}

int SimulatedDevice::stop(int signal)
{
   if (m_pid > 0)
   {
      end_simulator(signal);
   }
   release_guard();
   return m_status;
}

void SimulatedDevice::release_guard()
{
   if (m_lifeline >= 0)
   {
      (void)send(m_lifeline, "q", 1U, MSG_NOSIGNAL);
      (void)close(m_lifeline);
      m_lifeline = -1;
   }
}

void SimulatedDevice::end_simulator(int signal)
{
   if (signal != 0)
   {
      (void)kill(m_pid, signal);
   }
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   while (!reaped(m_pid, m_status))
   {
      if (std::chrono::steady_clock::now() > deadline)
      {
         (void)kill(m_pid, SIGKILL);
         (void)waitpid(m_pid, nullptr, 0);
         m_status = -1;
         break;
      }
      std::this_thread::sleep_for(kPollInterval);
   }
   m_pid = -1;
   // A killed simulator leaves the unmount to its helper, one that ended by
   // itself must have unmounted. Detach what is left so that the temporary
   // directory can go at once.
   if (mounted())
   {
      (void)umount2(mountpoint().c_str(), MNT_DETACH);
      m_status = (m_status == -1) ? -1 : kLeftMounted;
   }
}

void SimulatedDevice::restart(const std::vector<std::string> & options)
{
   (void)stop();
   start(options);
}

std::string device_unavailable_reason()
{
   if (access("/dev/fuse", F_OK) != 0)
   {
      return "no /dev/fuse on this machine: the simulated device cannot be mounted";
   }
   return "";
}

size_t count_lines(const std::vector<std::string> & lines, const std::string & start)
{
   return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string & line) { return line.rfind(start, 0U) == 0U; }));
}

std::vector<std::string> writes_outside(const std::vector<std::string> & lines,
                                        const std::vector<std::pair<uint32_t, uint32_t>> & ranges)
{
   const std::string write = "eeprom write ";
   std::vector<std::string> outside;
   for (const std::string & line : lines)
   {
      if (line.rfind(write, 0U) != 0U)
      {
         continue;
      }
      const auto address = static_cast<uint32_t>(std::stoul(line.substr(write.size())));
      if (std::none_of(ranges.begin(), ranges.end(),
                       [&](const std::pair<uint32_t, uint32_t> & range)
                       { return (address >= range.first) && (address < range.second); }))
      {
         outside.push_back(line);
      }
   }
   return outside;
}
