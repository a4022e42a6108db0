// A script makes several calls one unit by holding a flock (flock -x FILE
// CMD, or exec 9<FILE; flock -x 9) that its calls inherit. A call that
// waited for that lock would wait for its own caller: it looks for it
// among its descriptors first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inherited_lock.h"

namespace
{
// Whether /proc/self/fdinfo/<fd> shows a flock held through that
// descriptor: exclusive, or with oq_Exclusive false either kind. Lines with
// "->" are requests still waiting.
bool m_descriptor_holds_flock(const int osn_File, const bool oq_Exclusive)
{
   char acn_Path[40];
   (void)std::snprintf(acn_Path, sizeof(acn_Path), "/proc/self/fdinfo/%d", osn_File);
   const int sn_Info = open(acn_Path, O_RDONLY | O_CLOEXEC);
   if (sn_Info < 0)
   {
      return false;
   }
   char acn_Info[2048];
   const ssize_t sx_Read = read(sn_Info, acn_Info, sizeof(acn_Info) - 1U);
   (void)close(sn_Info);
   acn_Info[(sx_Read > 0) ? sx_Read : 0] = '\0';

   for (const char * pcn_Line = std::strstr(acn_Info, "lock:"); pcn_Line != nullptr;
        pcn_Line = std::strstr(pcn_Line + 1, "lock:"))
   {
      const char * const pcn_End = std::strchr(pcn_Line, '\n');
      const size_t x_Length = (pcn_End != nullptr) ? static_cast<size_t>(pcn_End - pcn_Line) : std::strlen(pcn_Line);
      char acn_Line[160] = {};
      (void)std::memcpy(acn_Line, pcn_Line, (x_Length < sizeof(acn_Line)) ? x_Length : (sizeof(acn_Line) - 1U));
      if ((std::strstr(acn_Line, " FLOCK ") != nullptr) && (std::strstr(acn_Line, "->") == nullptr) &&
          ((std::strstr(acn_Line, " WRITE ") != nullptr) ||
           (!oq_Exclusive && (std::strstr(acn_Line, " READ ") != nullptr))))
      {
         return true;
      }
   }
   return false;
}
}  // namespace

bool m_inherited_flock_held(const int osn_Own, const bool oq_Exclusive)
{
   struct stat t_Own = {};
   DIR * const pt_Fds = (fstat(osn_Own, &t_Own) == 0) ? opendir("/proc/self/fd") : nullptr;
   if (pt_Fds == nullptr)
   {
      return false;
   }
   bool q_Held = false;
   for (const dirent * pt_Entry = readdir(pt_Fds); (pt_Entry != nullptr) && !q_Held; pt_Entry = readdir(pt_Fds))
   {
      char * pcn_End = nullptr;
      const long s64_File = std::strtol(pt_Entry->d_name, &pcn_End, 10);  // "." and ".." fail here
      struct stat t_Other = {};
      const int sn_File = static_cast<int>(s64_File);
      if ((pcn_End == pt_Entry->d_name) || (*pcn_End != '\0') || (sn_File == osn_Own) ||
          (fstat(sn_File, &t_Other) != 0) || (t_Other.st_dev != t_Own.st_dev) || (t_Other.st_ino != t_Own.st_ino))
      {
         continue;
      }
      q_Held = m_descriptor_holds_flock(sn_File, oq_Exclusive);
   }
   (void)closedir(pt_Fds);
   return q_Held;
}
