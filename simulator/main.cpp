// zel_eep_sim: the controller's EEPROM and write-protection switch as a
// mounted directory, for testing the tool and update scripts on a PC.
//
//   zel_eep_sim [OPTIONS] IMAGE MOUNTPOINT
//
// Runs in the foreground until SIGINT, SIGTERM, SIGHUP or an unmount and
// exits 0; with --daemon it returns 0 once the device is mounted and goes
// on serving in the background.
// Anything that keeps it from serving ends it with one line on standard
// error and exit status 1.
//
// The image stays marked as served while the simulator runs, so that the
// image tool never replaces the file under it (image_file_lock.h).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image_file_lock.h"
#include "sim_device.h"
#include "sim_fuse.h"
#include "sim_log.h"
#include "sim_options.h"
#include "standard_descriptors.h"

namespace
{
int fail(const std::string & message)
{
   (void)std::fprintf(stderr, "zel_eep_sim: %s\n", message.c_str());
   return 1;
}

std::string system_error(const std::string & what)
{
   return what + ": " + std::strerror(errno);
}

// Checked before mounting so that a machine without FUSE gets one clear line.
bool fuse_available()
{
   const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
   if (fd < 0)
   {
      return false;
   }
   (void)close(fd);
   return true;
}

// The image's descriptor and size, or -1 after printing why not. The
// shared lock waits for a program that is replacing the image, so the mark
// lands on the file that stays.
int open_image(const std::string & path, uint64_t & size)
{
   const int fd = m_image_open_locked(path.c_str(), O_RDWR, LOCK_SH, gu32_ImageLockWaitMs);
   struct stat status = {};
   if ((fd < 0) || (fstat(fd, &status) != 0))
   {
      (void)fail((errno == EWOULDBLOCK) ? (path + ": resource busy") : system_error(path));
      return -1;
   }
   if (!S_ISREG(status.st_mode))
   {
      (void)close(fd);
      (void)fail(path + ": not a regular file");
      return -1;
   }
   if (!m_image_mark_served(fd))
   {
      (void)close(fd);
      (void)fail(system_error(path + ": cannot mark it as served"));
      return -1;
   }
   (void)flock(fd, LOCK_UN);
   size = static_cast<uint64_t>(status.st_size);
   return fd;
}

// The path from the root with links resolved: the daemon leaves the
// working directory, and the image tool finds the mount by the image.
std::string absolute(const std::string & path)
{
   char resolved[PATH_MAX];
   return (realpath(path.c_str(), resolved) != nullptr) ? std::string(resolved) : path;
}

// Prints why not when the path is no directory.
bool is_directory(const std::string & path)
{
   struct stat status = {};
   if (stat(path.c_str(), &status) != 0)
   {
      (void)fail(system_error(path));
      return false;
   }
   if (!S_ISDIR(status.st_mode))
   {
      (void)fail(path + ": not a directory");
      return false;
   }
   return true;
}

int run(const zel_sim::SimOptions & options)
{
   uint64_t size = 0U;
   const int image_fd = open_image(options.image, size);
   if ((image_fd < 0) || !is_directory(options.mountpoint))
   {
      return 1;
   }
   std::unique_ptr<zel_sim::LogFile> log;
   zel_sim::LogSink sink;
   if (!options.log_path.empty())
   {
      log = std::make_unique<zel_sim::LogFile>(options.log_path);
      if (!log->ok())
      {
         return fail(system_error(options.log_path));
      }
      sink = [&log](const std::string & line) { log->append(line); };
   }
   if (!fuse_available())
   {
      return fail(system_error("FUSE is not available: /dev/fuse"));
   }
   zel_sim::Device device(options, image_fd, size, sink);
   const zel_sim::Mount mount{absolute(options.mountpoint), absolute(options.image), options.daemon};
   const int status = zel_sim::serve(device, mount);
   (void)close(image_fd);
   return status;
}
}  // namespace

int main(int argc, char * argv[])
{
   // Nothing can be reported when a closed one cannot be opened.
   if (m_open_standard_descriptors() == gu32_StdDescriptorsFailed)
   {
      return 1;
   }
   const std::vector<std::string> args(argv + 1, argv + argc);
   zel_sim::SimOptions options;
   if (const auto error = zel_sim::parse_options(args, options))
   {
      return fail(*error + " (see zel_eep_sim --help)");
   }
   if (options.help)
   {
      (void)std::fputs(zel_sim::kUsage, stdout);
      return 0;
   }
   return run(options);
}
