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
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "eeprom_extent.h"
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

// Why the image cannot be the EEPROM, or empty: its type, its size (the
// image tool's bounds, so that every image served can be read and written
// offline too) and, unless it is served read-only, its mode: a file
// nobody may write stays unwritten, also when root starts the simulator.
std::string image_problem(const struct stat & status, bool read_only)
{
   if (!S_ISREG(status.st_mode))
   {
      return "not a regular file";
   }
   const std::string size = std::to_string(status.st_size) + " bytes";
   if (status.st_size < static_cast<off_t>(gu32_EepromListsEnd))
   {
      return "too short for the EEPROM's lists (" + size + ", at least " + std::to_string(gu32_EepromListsEnd) + ")";
   }
   if (status.st_size > static_cast<off_t>(gu32_EepromMaxSize))
   {
      return "too large for an EEPROM image (" + size + ", at most " + std::to_string(gu32_EepromMaxSize) + ")";
   }
   if (!read_only && ((status.st_mode & 0222) == 0))
   {
      char mode[8];
      (void)std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned int>(status.st_mode & 07777));
      return std::string("read-only (mode ") + mode + "): serve it with --read-only, or make it writable";
   }
   return std::string();
}

// The image's descriptor and size, or -1 after printing why not. The
// exclusive lock waits for a program that is replacing the image, so the
// mark lands on the file that stays, and makes looking for another
// simulator's mark and setting ours one step: of two simulators started on
// one image, the second finds the first's mark. Two devices on one image
// would each keep their own protection and let their writers in at once.
// A read-only EEPROM never writes: its image is opened for reading only.
int open_image(const std::string & path, bool read_only, uint64_t & size)
{
   const int fd = m_image_open_locked(path.c_str(), read_only ? O_RDONLY : O_RDWR, LOCK_EX, gu32_ImageLockWaitMs);
   struct stat status = {};
   if ((fd < 0) || (fstat(fd, &status) != 0))
   {
      (void)fail((errno == EWOULDBLOCK) ? (path + ": resource busy") : system_error(path));
      return -1;
   }
   std::string problem = image_problem(status, read_only);
   if (problem.empty() && m_image_is_served(fd))
   {
      problem = "already served by another zel_eep_sim: one image is one device";
   }
   if (!problem.empty())
   {
      (void)close(fd);
      (void)fail(path + ": " + problem);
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

// Whether the directory open as fd is the root of a mount.
bool is_mount_point(int fd)
{
#ifdef STATX_ATTR_MOUNT_ROOT
   struct statx extended = {};
   if ((statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) == 0) &&
       ((extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0U))
   {
      return (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0U;
   }
#endif
   // Older kernels: another file system than the parent's, or the root.
   struct stat self = {};
   struct stat parent = {};
   return (fstat(fd, &self) != 0) || (fstatat(fd, "..", &parent, 0) != 0) || (self.st_dev != parent.st_dev) ||
          (self.st_ino == parent.st_ino);
}

bool is_empty(int fd)
{
   DIR * const dir = fdopendir(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
   if (dir == nullptr)
   {
      return false;
   }
   bool empty = true;
   while (const struct dirent * entry = readdir(dir))
   {
      const std::string name = entry->d_name;
      empty = empty && ((name == ".") || (name == ".."));
   }
   (void)closedir(dir);
   return empty;
}

// The mountpoint, open and locked until the device is mounted on it, so
// that of two simulators started on it at once one finds it taken. -1
// after printing why it cannot be used: no directory; a mount point already
// (a second mount would hide the first device, which would go on serving
// unseen); not empty (the mount would hide the files).
int claim_mountpoint(const std::string & path)
{
   const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0)
   {
      (void)fail((errno == ENOTDIR) ? (path + ": not a directory") : system_error(path));
      return -1;
   }
   std::string problem;
   // A file system without flock leaves the claim out, not the device.
   if ((flock(fd, LOCK_EX | LOCK_NB) != 0) && (errno == EWOULDBLOCK))
   {
      problem = "another zel_eep_sim is mounting it";
   }
   else if (is_mount_point(fd))
   {
      problem = "already a mount point";
   }
   else if (!is_empty(fd))
   {
      problem = "not empty";
   }
   if (!problem.empty())
   {
      (void)close(fd);
      (void)fail(path + ": " + problem);
      return -1;
   }
   return fd;
}

// Whether the log would be written into the image: the same file, by
// whatever name.
bool is_same_file(int first, int second)
{
   struct stat one = {};
   struct stat other = {};
   return (fstat(first, &one) == 0) && (fstat(second, &other) == 0) && (one.st_dev == other.st_dev) &&
          (one.st_ino == other.st_ino);
}

int run(const zel_sim::SimOptions & options)
{
   uint64_t size = 0U;
   const int image_fd = open_image(options.image, options.read_only, size);
   if (image_fd < 0)
   {
      return 1;
   }
   const int claim_fd = claim_mountpoint(options.mountpoint);
   if (claim_fd < 0)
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
         return fail(options.log_path + ": " + log->problem());
      }
      if (is_same_file(log->fd(), image_fd))
      {
         return fail(options.log_path + ": is the image; the log needs a file of its own");
      }
      sink = [&log](const std::string & line) { log->append(line); };
   }
   if (!fuse_available())
   {
      return fail(system_error("FUSE is not available: /dev/fuse"));
   }
   zel_sim::Device device(options, image_fd, size, sink);
   zel_sim::Files files(options, getuid(), getgid());
   const zel_sim::Mount mount{absolute(options.mountpoint), absolute(options.image), options.daemon,
                              options.read_only_mount, claim_fd};
   const int status = zel_sim::serve(device, files, mount);
   (void)close(image_fd);
   return status;
}
}  // namespace

int main(int argc, char * argv[])
{
   // Nothing can be reported when a closed one cannot be opened.
   const uint32_t closed = m_open_standard_descriptors();
   if (closed == gu32_StdDescriptorsFailed)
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
      // A help text that did not arrive is a failure, as for any program;
      // written into the /dev/null that stands in for a closed output, it
      // would not arrive either.
      if ((closed & gu32_StdoutWasClosed) != 0U)
      {
         return fail("standard output is closed");
      }
      const bool written = (std::fputs(zel_sim::kUsage, stdout) >= 0) && (std::fflush(stdout) == 0);
      return written ? 0 : fail(system_error("standard output"));
   }
   return run(options);
}
