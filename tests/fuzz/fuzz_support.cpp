/*
 * Implements the shared fuzz helpers: MemFile makes an anonymous in-memory file, optionally moves
 * it to a fixed descriptor number, and names it by its /proc/self/fd path, while fill and content
 * replace and read back its bytes. Any failed system call ends the run through die with an abort.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
[[noreturn]] void die(const char * what)
{
   std::perror(what);
   std::abort();
}
}  // namespace

MemFile::MemFile(const int fd)
{
   m_fd = memfd_create("zel_eep_fuzz", MFD_CLOEXEC);
   if (m_fd < 0)
   {
      die("memfd_create");
   }
   if ((fd >= 0) && (fd != m_fd))
   {
      // dup3 first closes whatever the fixed descriptor held; the memfd's first descriptor is then
      // closed so only the fixed one remains.
      if (dup3(m_fd, fd, O_CLOEXEC) != fd)
      {
         die("dup3");
      }
      (void)close(m_fd);
      m_fd = fd;
   }
   m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemFile::~MemFile()
{
   (void)close(m_fd);
}

void MemFile::fill(const uint8_t * const data, const size_t size) const
{
   // Truncating first keeps a shorter fill from leaving bytes of the previous content behind; an
   // empty fill skips pwrite.
   if ((ftruncate(m_fd, 0) != 0) || ((size > 0U) && (pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size))))
   {
      die("filling an in-memory file");
   }
}

std::vector<uint8_t> MemFile::content() const
{
   struct stat status;
   if (fstat(m_fd, &status) != 0)
   {
      die("fstat");
   }
   std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
   if (pread(m_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
   {
      die("reading an in-memory file");
   }
   return bytes;
}

void silence_stdout()
{
   if (std::freopen("/dev/null", "w", stdout) == nullptr)
   {
      die("/dev/null");
   }
}

void fuzz_fail(const char * const what)
{
   (void)std::fprintf(stderr, "fuzz property broken: %s\n", what);
   std::abort();
}
