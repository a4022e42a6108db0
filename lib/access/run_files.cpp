// Run-time files keyed by a file's device and inode.
#include "run_files.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "iv_target.h"

namespace
{
void m_key_of(const struct stat & ort_Status, T_FileKey & ort_Key)
{
   ort_Key.u64_Device = static_cast<uint64_t>(ort_Status.st_dev);
   ort_Key.u64_Inode = static_cast<uint64_t>(ort_Status.st_ino);
}
}  // namespace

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

void m_file_key_text(const T_FileKey & ort_Key, char (&oracn_Text)[gu32_FileKeyTextSize])
{
   (void)std::snprintf(oracn_Text, sizeof(oracn_Text), "%llx.%llx", static_cast<unsigned long long>(ort_Key.u64_Device),
                       static_cast<unsigned long long>(ort_Key.u64_Inode));
}

bool m_run_file_path(const T_FileKey & ort_Key, const char * const opcn_Suffix,
                     char (&oracn_Path)[gu32_RunFilePathSize])
{
   if (gacn_RunDir[0] == '\0')
   {
      return false;
   }
   char acn_Key[gu32_FileKeyTextSize];
   m_file_key_text(ort_Key, acn_Key);
   const int sn_Length =
      std::snprintf(oracn_Path, sizeof(oracn_Path), "%s/zel_eep.%s.%s", gacn_RunDir, acn_Key, opcn_Suffix);
   return (sn_Length > 0) && (static_cast<uint32_t>(sn_Length) < sizeof(oracn_Path));
}

int m_run_file_open(const char * const opcn_Path, const int osn_Flags)
{
   const int sn_File = zel_iv_above_std(open(opcn_Path, osn_Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
   struct stat t_Status = {};
   if ((sn_File >= 0) && ((fstat(sn_File, &t_Status) != 0) || !S_ISREG(t_Status.st_mode)))
   {
      (void)close(sn_File);
      return -1;
   }
   return sn_File;
}
