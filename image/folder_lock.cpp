// The lock that makes several calls on an image one unit. Each create, set
// or read of an image file replaces the file by renaming a new one over its
// name, so a lock on the file itself is left behind on the old file while
// the next caller locks the new one. The folder stays: every writer takes
// an exclusive flock on the folder the file lies in, and a script that
// holds that flock (flock -x FOLDER ...) keeps out every other writer of an
// image file in the folder and every other script that locks it. Its own
// calls inherit the holding descriptor and go on beside it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "image_files.h"

namespace
{
constexpr uint32_t mu32_PollMs = 5U;

uint64_t m_now_ms()
{
   struct timespec t_Now = {};
   (void)clock_gettime(CLOCK_MONOTONIC, &t_Now);
   return (static_cast<uint64_t>(t_Now.tv_sec) * 1000U) + (static_cast<uint64_t>(t_Now.tv_nsec) / 1000000U);
}

// Whether /proc/self/fdinfo/N shows an exclusive flock held through the
// descriptor; lines with "->" are requests still waiting.
bool m_holds_exclusive_flock(const int osn_File)
{
   const std::string c_Info = "/proc/self/fdinfo/" + std::to_string(osn_File);
   std::FILE * const pt_Info = std::fopen(c_Info.c_str(), "re");
   if (pt_Info == nullptr)
   {
      return false;
   }
   bool q_Held = false;
   char * pcn_Line = nullptr;
   size_t x_Size = 0U;
   while (!q_Held && (getline(&pcn_Line, &x_Size, pt_Info) > 0))
   {
      q_Held = (std::strncmp(pcn_Line, "lock:", 5U) == 0) && (std::strstr(pcn_Line, " FLOCK ") != nullptr) &&
               (std::strstr(pcn_Line, " WRITE ") != nullptr) && (std::strstr(pcn_Line, "->") == nullptr);
   }
   std::free(pcn_Line);
   (void)std::fclose(pt_Info);
   return q_Held;
}

// Whether another descriptor of this process (one the caller handed down)
// is open on the same folder and holds its exclusive flock.
bool m_caller_holds(const int osn_Folder)
{
   struct stat t_Folder = {};
   DIR * const pt_Fds = (fstat(osn_Folder, &t_Folder) == 0) ? opendir("/proc/self/fd") : nullptr;
   if (pt_Fds == nullptr)
   {
      return false;
   }
   bool q_Held = false;
   for (const dirent * pt_Entry = readdir(pt_Fds); (pt_Entry != nullptr) && !q_Held; pt_Entry = readdir(pt_Fds))
   {
      char * pcn_End = nullptr;
      const long s64_File = std::strtol(pt_Entry->d_name, &pcn_End, 10);  // "." and ".." fail here
      const int sn_File = static_cast<int>(s64_File);
      struct stat t_Other = {};
      if ((pcn_End != pt_Entry->d_name) && (*pcn_End == '\0') && (sn_File != osn_Folder) &&
          (sn_File != dirfd(pt_Fds)) && (fstat(sn_File, &t_Other) == 0) && (t_Other.st_dev == t_Folder.st_dev) &&
          (t_Other.st_ino == t_Folder.st_ino))
      {
         q_Held = m_holds_exclusive_flock(sn_File);
      }
   }
   (void)closedir(pt_Fds);
   return q_Held;
}
}  // namespace

bool m_lock_folder(const int osn_Folder, const std::string & orc_Name, const uint32_t ou32_WaitMs)
{
   const uint64_t u64_Start = m_now_ms();
   bool q_Asked = false;
   for (;;)
   {
      if (flock(osn_Folder, LOCK_EX | LOCK_NB) == 0)
      {
         return true;
      }
      if ((errno != EWOULDBLOCK) && (errno != EINTR))
      {
         m_error(orc_Name, std::string("cannot lock its folder: ") + std::strerror(errno));
         return false;
      }
      // The caller's lock does not go while it waits for this call.
      if (!q_Asked && m_caller_holds(osn_Folder))
      {
         return true;
      }
      q_Asked = true;
      if ((m_now_ms() - u64_Start) >= ou32_WaitMs)
      {
         m_error(orc_Name, "resource busy");
         return false;
      }
      const struct timespec t_Poll = {0, static_cast<long>(mu32_PollMs) * 1000000L};
      (void)nanosleep(&t_Poll, nullptr);
   }
}
