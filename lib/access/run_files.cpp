// Run-time files keyed by a file's device and inode.
#include "run_files.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "iv_target.h"

namespace
{
// Both numbers are widened to 64 bits, so the key has one layout whatever widths the platform's
// stat fields have.
void m_key_of(const struct stat & ort_Status, T_FileKey & ort_Key)
{
   ort_Key.u64_Device = static_cast<uint64_t>(ort_Status.st_dev);
   ort_Key.u64_Inode = static_cast<uint64_t>(ort_Status.st_ino);
}
}  // namespace

// stat follows links, so a link and its target get the same key. On failure the key is left
// untouched.
bool m_file_key(const char * const opcn_Path, T_FileKey & ort_Key)
{
   struct stat t_Status = {};
   if (stat(opcn_Path, &t_Status) != 0)
   {
      return false;
   }
   m_key_of(t_Status, ort_Key);
   return true;
}

// The same key, taken from an open descriptor with fstat.
bool m_file_key(const int osn_File, T_FileKey & ort_Key)
{
   struct stat t_Status = {};
   if (fstat(osn_File, &t_Status) != 0)
   {
      return false;
   }
   m_key_of(t_Status, ort_Key);
   return true;
}

// Every writer names and marks its files: written digit by digit, without
// the formatted-output machinery.
char * m_hex_digits(const uint64_t ou64_Value, char * const opcn_At)
{
   // Counts digits until the bits above them are all zero, up to 16. A value of 0 still gets one
   // digit, "0", and 0x1a3 gets 3.
   uint32_t u32_Digits = 1U;
   while ((u32_Digits < 16U) && ((ou64_Value >> (4U * u32_Digits)) != 0U))
   {
      ++u32_Digits;
   }
   for (uint32_t u32_Digit = 0U; u32_Digit < u32_Digits; ++u32_Digit)
   {
      // Digit 0 holds the lowest four bits and is written last, at the right end.
      opcn_At[u32_Digits - 1U - u32_Digit] = "0123456789abcdef"[(ou64_Value >> (4U * u32_Digit)) & 0xFU];
   }
   return &opcn_At[u32_Digits];
}

// A device of 0x803 and an inode of 0x1f give "803.1f". At most 16 + 1 + 16 characters plus the
// terminator are needed.
void m_file_key_text(const T_FileKey & ort_Key, char (&oracn_Text)[gu32_FileKeyTextSize])
{
   static_assert(gu32_FileKeyTextSize >= (16U + 1U + 16U + 1U), "two numbers, a dot and the end");
   char * pcn_End = m_hex_digits(ort_Key.u64_Device, oracn_Text);
   *pcn_End = '.';
   pcn_End = m_hex_digits(ort_Key.u64_Inode, &pcn_End[1]);
   *pcn_End = '\0';
}

bool m_run_file_path(const T_FileKey & ort_Key, const char * const opcn_Suffix,
                     char (&oracn_Path)[gu32_RunFilePathSize])
{
   // An empty run-time directory setting means no run-time files at all.
   if (gacn_RunDir[0] == '\0')
   {
      return false;
   }
   char acn_Key[gu32_FileKeyTextSize];
   m_file_key_text(ort_Key, acn_Key);
   const char * const apcn_Parts[] = {gacn_RunDir, "/zel_eep.", acn_Key, ".", opcn_Suffix};
   size_t x_Length = 0U;
   for (const char * const pcn_Part : apcn_Parts)
   {
      const size_t x_Part = std::strlen(pcn_Part);
      // Using >= keeps a byte free for the terminator. A part that does not fit fails the whole
      // path, rather than leaving it cut short.
      if ((x_Length + x_Part) >= sizeof(oracn_Path))
      {
         return false;
      }
      std::memcpy(&oracn_Path[x_Length], pcn_Part, x_Part);
      x_Length += x_Part;
   }
   oracn_Path[x_Length] = '\0';
   return true;
}

int m_run_file_open(const char * const opcn_Path, const int osn_Flags)
{
   // Mode 0600 applies only when O_CREAT creates the file. O_NOFOLLOW refuses a link at the path,
   // and O_NONBLOCK keeps a FIFO from holding up the open.
   const int sn_File = zel_iv_above_std(open(opcn_Path, osn_Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
   struct stat t_Status = {};
   // Anything opened that is not a regular file is closed again and reported as -1, like a failed
   // open.
   if ((sn_File >= 0) && ((fstat(sn_File, &t_Status) != 0) || !S_ISREG(t_Status.st_mode)))
   {
      (void)close(sn_File);
      return -1;
   }
   return sn_File;
}
