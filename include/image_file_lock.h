// Locks on an EEPROM image file, shared by the image tool and the
// simulator (header-only, as the simulator builds on its own).
//
// A program that replaces an image holds an exclusive flock on it from
// reading it to renaming the new file over it; the simulator takes one too
// while it looks for another simulator's mark and sets its own. Whoever
// waited for such a lock may then hold the file that was replaced: the path
// is opened anew until it names the locked file.
//
// A simulator marks the image it serves with a shared open-file-description
// record lock on one byte far beyond any image, held until it stops. The
// tool's instance lock (flock and the gate on byte 0) does not see it, so
// reads of a served image go on; a program about to replace the image sees
// it and leaves the file to the device, and a reader takes its turn on the
// device instead (served_image.cpp).
#ifndef ZEL_IMAGE_FILE_LOCK_H
#define ZEL_IMAGE_FILE_LOCK_H

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// The byte the serving mark locks: 1 GiB, past any image, in a 32-bit off_t.
constexpr off_t gx_ImageServedByte = 0x40000000;
// How long a program waits for another one's lock on an image.
constexpr uint32_t gu32_ImageLockWaitMs = 5000U;

// Milliseconds since ort_Start (CLOCK_MONOTONIC). Waits are measured, not
// counted in polls: on a busy machine each poll takes longer than it asks.
inline int64_t m_elapsed_ms(const struct timespec & ort_Start)
{
   struct timespec t_Now = {};
   (void)clock_gettime(CLOCK_MONOTONIC, &t_Now);
   return (static_cast<int64_t>(t_Now.tv_sec - ort_Start.tv_sec) * 1000) +
          ((static_cast<int64_t>(t_Now.tv_nsec) - ort_Start.tv_nsec) / 1000000);
}

// Opens the file the path names with osn_Flags and takes the flock
// osn_Lock (LOCK_SH or LOCK_EX), waiting at most ou32_WaitMs. The
// descriptor, or -1 with errno (EWOULDBLOCK when the wait ran out). A file
// system without flock leaves the file unlocked. Opened without blocking,
// so a FIFO does not wait for a writer; the caller checks the file's type.
inline int m_image_open_locked(const char * const opcn_Path, const int osn_Flags, const int osn_Lock,
                               const uint32_t ou32_WaitMs)
{
   constexpr uint32_t u32_PollMs = 5U;
   struct timespec t_Start = {};
   (void)clock_gettime(CLOCK_MONOTONIC, &t_Start);
   for (;;)
   {
      const int sn_File = open(opcn_Path, osn_Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (sn_File < 0)
      {
         return -1;
      }
      if (flock(sn_File, osn_Lock | LOCK_NB) == 0)
      {
         struct stat t_Open = {};
         struct stat t_Named = {};
         if ((fstat(sn_File, &t_Open) == 0) && (stat(opcn_Path, &t_Named) == 0) && (t_Open.st_dev == t_Named.st_dev) &&
             (t_Open.st_ino == t_Named.st_ino))
         {
            return sn_File;
         }
         (void)close(sn_File);  // replaced while we waited: lock the new one
         continue;
      }
      if ((errno != EWOULDBLOCK) && (errno != EINTR))
      {
         return sn_File;
      }
      (void)close(sn_File);
      if (m_elapsed_ms(t_Start) >= static_cast<int64_t>(ou32_WaitMs))
      {
         errno = EWOULDBLOCK;
         return -1;
      }
      const struct timespec t_Poll = {0, static_cast<long>(u32_PollMs) * 1000000L};
      (void)nanosleep(&t_Poll, nullptr);
   }
}

// The served mark's byte, as a lock of this type.
inline struct flock m_image_served_range(const short os16_Type)
{
   struct flock t_Range = {};
   t_Range.l_type = os16_Type;
   t_Range.l_whence = SEEK_SET;
   t_Range.l_start = gx_ImageServedByte;
   t_Range.l_len = 1;
   return t_Range;
}

// Marks the image open for reading as osn_File as served, for as long as
// that open file stays open (in any process). False with errno.
inline bool m_image_mark_served(const int osn_File)
{
   struct flock t_Mark = m_image_served_range(F_RDLCK);
   return fcntl(osn_File, F_OFD_SETLK, &t_Mark) == 0;
}

// Whether a simulator serves the image open as osn_File.
inline bool m_image_is_served(const int osn_File)
{
   struct flock t_Probe = m_image_served_range(F_WRLCK);
   return (fcntl(osn_File, F_OFD_GETLK, &t_Probe) == 0) && (t_Probe.l_type != F_UNLCK);
}

#endif
