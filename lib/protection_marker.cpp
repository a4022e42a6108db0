// The lifted-protection marker: <run dir>/zel_eep.<device>.<inode>.lifted,
// named by the lock file itself and holding that key and a line end, so
// that every spelling of the lock file's path finds the one marker. Only a
// regular file counts; whatever else sits at that path is left alone.
#include "protection_marker.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "run_files.h"

namespace
{
// The marker's path and the content it holds; false when the lock file
// cannot be found or there is no run-time directory.
bool m_marker(const char * const opcn_LockFile, char (&oracn_Path)[gu32_RunFilePathSize],
              char (&oracn_Content)[gu32_FileKeyTextSize + 1U])
{
   T_FileKey t_Key = {};
   if (!m_file_key(opcn_LockFile, t_Key) || !m_run_file_path(t_Key, "lifted", oracn_Path))
   {
      return false;
   }
   char acn_Key[gu32_FileKeyTextSize];
   m_file_key_text(t_Key, acn_Key);
   (void)std::snprintf(oracn_Content, sizeof(oracn_Content), "%s\n", acn_Key);
   return true;
}

// Whether an open marker holds this content; an empty one (a writer killed
// between creating and filling it) counts too.
bool m_holds(const int osn_File, const char * const opcn_Content)
{
   char acn_Read[gu32_FileKeyTextSize + 2U] = {};
   const ssize_t sx_Read = read(osn_File, acn_Read, sizeof(acn_Read) - 1U);
   return (sx_Read == 0) || ((sx_Read > 0) && (std::strcmp(acn_Read, opcn_Content) == 0));
}
}  // namespace

bool m_marker_path(const char * const opcn_LockFile, char (&oracn_Path)[gu32_MarkerPathSize])
{
   char acn_Content[gu32_FileKeyTextSize + 1U];
   return m_marker(opcn_LockFile, oracn_Path, acn_Content);
}

void m_marker_set(const char * const opcn_LockFile)
{
   char acn_Path[gu32_RunFilePathSize];
   char acn_Content[gu32_FileKeyTextSize + 1U];
   if (!m_marker(opcn_LockFile, acn_Path, acn_Content))
   {
      return;
   }
   const int sn_File = m_run_file_open(acn_Path, O_WRONLY | O_CREAT);
   if (sn_File < 0)
   {
      return;
   }
   // Emptied first: a longer leftover would no longer read as this marker.
   const size_t x_Length = std::strlen(acn_Content);
   const bool q_Written = (ftruncate(sn_File, 0) == 0) && (write(sn_File, acn_Content, x_Length) >= 0);
   (void)q_Written;  // a marker left empty still counts
   (void)close(sn_File);
}

void m_marker_clear(const char * const opcn_LockFile)
{
   char acn_Path[gu32_RunFilePathSize];
   char acn_Content[gu32_FileKeyTextSize + 1U];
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
   char acn_Content[gu32_FileKeyTextSize + 1U];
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
