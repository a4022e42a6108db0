#include "simulated_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const char * const kSimProgram = ZEL_SIM_PROGRAM;

namespace
{
constexpr const char * kMountDir = "dev";
constexpr const char * kLogFile = "device.log";
constexpr const char * kErrorFile = "device.err";
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

dev_t device_of(const std::string & path)
{
   struct stat status = {};
   return (stat(path.c_str(), &status) == 0) ? status.st_dev : dev_t{0};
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
   return device_of(mountpoint()) != device_of(m_sandbox.dir.path());
}

void SimulatedDevice::start(const std::vector<std::string> & options)
{
   std::vector<std::string> argv = {kSimProgram, "--log", m_sandbox.dir.path(kLogFile)};
   argv.insert(argv.end(), options.begin(), options.end());
   argv.push_back(m_sandbox.dir.path(kEepromFile));
   argv.push_back(mountpoint());

   const pid_t parent = getpid();
   m_pid = fork();
   if (m_pid < 0)
   {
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
   if (m_pid <= 0)
   {
      return m_status;
   }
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
   return m_status;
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
