// The lifted-protection marker: <run dir>/zel_eep.<hash>.lifted, holding the
// lock file's path and a line end. The hash keeps controllers with more than
// one EEPROM apart; the content guards against two paths with one hash.
#include "protection_marker.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tool.h"

namespace
{
// FNV-1a: short, and enough to tell a controller's few lock files apart.
uint32_t m_hash(const char * opcn_Text)
{
   uint32_t u32_Hash = 2166136261U;
   for (; *opcn_Text != '\0'; ++opcn_Text)
   {
      u32_Hash = (u32_Hash ^ static_cast<uint8_t>(*opcn_Text)) * 16777619U;
   }
   return u32_Hash;
}
}  // namespace

bool m_marker_path(const char * const opcn_LockFile, char (&oracn_Path)[gu32_MarkerPathSize])
{
   if (gacn_RunDir[0] == '\0')
   {
      return false;
   }
   const int sn_Length = std::snprintf(oracn_Path, sizeof(oracn_Path), "%s/zel_eep.%08x.lifted", gacn_RunDir,
                                       static_cast<unsigned int>(m_hash(opcn_LockFile)));
   return (sn_Length > 0) && (static_cast<uint32_t>(sn_Length) < sizeof(oracn_Path));
}

void m_marker_set(const char * const opcn_LockFile)
{
   char acn_Path[gu32_MarkerPathSize];
   if (!m_marker_path(opcn_LockFile, acn_Path))
   {
      return;
   }
   // O_NOFOLLOW: a link planted in the directory cannot redirect the write.
   const int sn_File = open(acn_Path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (sn_File < 0)
   {
      return;
   }
   char acn_Content[gu32_ConfValueSize + 1U];
   const int sn_Length = std::snprintf(acn_Content, sizeof(acn_Content), "%s\n", opcn_LockFile);
   // A marker left empty still counts; nothing to do when the write fails.
   const ssize_t sx_Written = write(sn_File, acn_Content, static_cast<size_t>((sn_Length > 0) ? sn_Length : 0));
   (void)sx_Written;
   (void)close(sn_File);
}

void m_marker_clear(const char * const opcn_LockFile)
{
   char acn_Path[gu32_MarkerPathSize];
   if (m_marker_path(opcn_LockFile, acn_Path))
   {
      (void)unlink(acn_Path);
   }
}

bool m_marker_present(const char * const opcn_LockFile)
{
   char acn_Path[gu32_MarkerPathSize];
   if (!m_marker_path(opcn_LockFile, acn_Path))
   {
      return false;
   }
   const int sn_File = open(acn_Path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   if (sn_File < 0)
   {
      return false;
   }
   char acn_Content[gu32_ConfValueSize + 1U] = {};
   const ssize_t sx_Read = read(sn_File, acn_Content, sizeof(acn_Content) - 1U);
   (void)close(sn_File);
   const size_t x_Length = std::strlen(opcn_LockFile);
   // A marker whose write was cut short (a kill between create and write)
   // still names no other lock file: an empty one counts too.
   return (sx_Read == 0) ||
          ((static_cast<size_t>(sx_Read) == x_Length + 1U) &&
           (std::memcmp(acn_Content, opcn_LockFile, x_Length) == 0) && (acn_Content[x_Length] == '\n'));
}
