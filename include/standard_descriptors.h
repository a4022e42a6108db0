// A program started with descriptor 0, 1 or 2 closed (>&-) would open its
// next file as that descriptor, and its output or errors would be written
// into it: into the EEPROM, the lock file or an image. Every program
// therefore calls this before it opens anything. Header-only, so that the
// simulator, which builds on its own, shares it.
#ifndef ZEL_STANDARD_DESCRIPTORS_H
#define ZEL_STANDARD_DESCRIPTORS_H

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

// Bit n set: descriptor n was closed and now reads and writes /dev/null.
constexpr uint32_t gu32_StdinWasClosed = 1U;
constexpr uint32_t gu32_StdoutWasClosed = 2U;
constexpr uint32_t gu32_StderrWasClosed = 4U;
// Returned when a closed descriptor could not be opened: nothing can be
// reported then, and nothing may be opened.
constexpr uint32_t gu32_StdDescriptorsFailed = 0x80000000U;

inline uint32_t m_open_standard_descriptors()
{
   uint32_t u32_Closed = 0U;
   for (int sn_File = STDIN_FILENO; sn_File <= STDERR_FILENO; ++sn_File)
   {
      if (fcntl(sn_File, F_GETFD) >= 0)
      {
         continue;
      }
      // The lower ones are open: the new descriptor takes this number.
      if (open("/dev/null", O_RDWR) != sn_File)
      {
         return gu32_StdDescriptorsFailed;
      }
      u32_Closed |= 1U << static_cast<uint32_t>(sn_File);
   }
   return u32_Closed;
}

#endif
