// The lifted-protection marker: <run dir>/zel_eep.<device>.<inode>.lifted,
// named by the lock file itself, so that every spelling of the lock file's
// path finds the one marker. It holds that key, the identity of the mount
// the lock file was found on and a line end: a device started anew (a
// simulator restarted, a file system mounted again) can get the same device
// and inode numbers, but never the same mount, so a marker applies only to
// the device it was made for. Only a regular file counts; whatever else
// sits at that path is left alone.
#include "protection_marker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "run_files.h"

namespace
{
constexpr uint32_t mu32_ContentSize = gu32_FileKeyTextSize + 24U;

// The identity of the mount a path lies on: the kernel's unique mount ID
// where it has one, else its mount ID, else 0 (a kernel or emulator that
// tells none: the device and inode numbers alone then).
uint64_t m_mount_of(const char * const opcn_Path)
{
   constexpr unsigned int u32_MountId = 0x1000U;        // STATX_MNT_ID
   constexpr unsigned int u32_UniqueMountId = 0x4000U;  // STATX_MNT_ID_UNIQUE
   struct statx t_Status = {};
   if ((statx(AT_FDCWD, opcn_Path, 0, u32_MountId | u32_UniqueMountId, &t_Status) != 0) ||
       ((t_Status.stx_mask & (u32_MountId | u32_UniqueMountId)) == 0U))
   {
      return 0U;
   }
   return t_Status.stx_mnt_id;
}

// The marker's path and the content it holds; false when the lock file
// cannot be found or there is no run-time directory.
bool m_marker(const char * const opcn_LockFile, char (&oracn_Path)[gu32_RunFilePathSize],
              char (&oracn_Content)[mu32_ContentSize])
{
   T_FileKey t_Key = {};
   if (!m_file_key(opcn_LockFile, t_Key) || !m_run_file_path(t_Key, "lifted", oracn_Path))
   {
      return false;
   }
   char acn_Key[gu32_FileKeyTextSize];
   m_file_key_text(t_Key, acn_Key);
   // "<key> <mount>\n"
   static_assert(mu32_ContentSize >= (gu32_FileKeyTextSize + 1U + 16U + 2U), "key, mount and line end");
   const size_t x_Key = std::strlen(acn_Key);
   std::memcpy(oracn_Content, acn_Key, x_Key);
   oracn_Content[x_Key] = ' ';
   char * const pcn_End = m_hex_digits(m_mount_of(opcn_LockFile), &oracn_Content[x_Key + 1U]);
   pcn_End[0] = '\n';
   pcn_End[1] = '\0';
   return true;
}

// Whether an open marker holds this content; an empty one (a writer killed
// between creating and filling it) counts too.
bool m_holds(const int osn_File, const char * const opcn_Content)
{
   char acn_Read[mu32_ContentSize + 1U] = {};
   const ssize_t sx_Read = read(osn_File, acn_Read, sizeof(acn_Read) - 1U);
   return (sx_Read == 0) || ((sx_Read > 0) && (std::strcmp(acn_Read, opcn_Content) == 0));
}
}  // namespace

bool m_marker_path(const char * const opcn_LockFile, char (&oracn_Path)[gu32_MarkerPathSize])
{
   char acn_Content[mu32_ContentSize];
   return m_marker(opcn_LockFile, oracn_Path, acn_Content);
}

int m_marker_set(const char * const opcn_LockFile)
{
   char acn_Path[gu32_RunFilePathSize];
   char acn_Content[mu32_ContentSize];
   errno = 0;
   if (!m_marker(opcn_LockFile, acn_Path, acn_Content))
   {
      return (gacn_RunDir[0] == '\0') ? EDESTADDRREQ : ((errno != 0) ? errno : ENAMETOOLONG);
   }
   errno = 0;
   const int sn_File = m_run_file_open(acn_Path, O_WRONLY | O_CREAT);
   if (sn_File < 0)
   {
      return (errno != 0) ? errno : EEXIST;
   }
   // Emptied first: a longer leftover would no longer read as this marker.
   const size_t x_Length = std::strlen(acn_Content);
   int sn_Error = 0;
   if ((ftruncate(sn_File, 0) != 0) || (write(sn_File, acn_Content, x_Length) != static_cast<ssize_t>(x_Length)))
   {
      sn_Error = (errno != 0) ? errno : ENOSPC;
   }
   if ((close(sn_File) != 0) && (sn_Error == 0))
   {
      sn_Error = errno;
   }
   // A marker not recorded whole lifts nothing, and none is left behind.
   if (sn_Error != 0)
   {
      (void)unlink(acn_Path);
   }
   return sn_Error;
}

void m_marker_clear(const char * const opcn_LockFile)
{
   char acn_Path[gu32_RunFilePathSize];
   char acn_Content[mu32_ContentSize];
   if (!m_marker(opcn_LockFile, acn_Path, acn_Content))
   {
      return;
   }
   const int sn_File = m_run_file_open(acn_Path, O_RDONLY);
   if (sn_File >= 0)
   {
      if (m_holds(sn_File, acn_Content))
      {
         (void)unlink(acn_Path);
      }
      (void)close(sn_File);
   }
}

bool m_marker_present(const char * const opcn_LockFile)
{
   char acn_Path[gu32_RunFilePathSize];
   char acn_Content[mu32_ContentSize];
   if (!m_marker(opcn_LockFile, acn_Path, acn_Content))
   {
      return false;
   }
   const int sn_File = m_run_file_open(acn_Path, O_RDONLY);
   if (sn_File < 0)
   {
      return false;
   }
   const bool q_Present = m_holds(sn_File, acn_Content);
   (void)close(sn_File);
   return q_Present;
}
