// A script makes several calls one unit by holding a flock (flock -x FILE
// CMD, or exec 9<FILE; flock -x 9) that its calls inherit. A call that
// waited for that lock would wait for its own caller: it looks for it
// among its descriptors first.
//
// A program's lock covers the tools it runs as well: a library that holds
// the flock through a close-on-exec descriptor (or flock -o, which closes
// it for the command) leaves the tool nothing to inherit, so a flock whose
// holder is one of the tool's ancestors counts the same. /proc/locks names
// each flock's holder, the parent chain comes from /proc/PID/stat. What
// cannot be read there counts as not held: the call then waits as before.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "inherited_lock.h"
#include "iv_target.h"

namespace
{
// "/proc/self/fdinfo/" or "/proc/" and a descriptor's or pid's decimal
// digits and sign, then "/stat" at the most, and the terminator.
constexpr size_t mu32_ProcPathSize = sizeof("/proc/self/fdinfo/") + std::numeric_limits<int>::digits10 + 3U;
static_assert(sizeof("/proc/") + sizeof("/stat") < sizeof("/proc/self/fdinfo/"), "a pid's stat path fits");

// How far up the parent chain a holder is looked for: deeper chains than
// any real one, and a bound should pids be reused into a loop.
constexpr size_t mu32_MaxAncestors = 64U;

// Whether a "lock:" line of fdinfo or a line of /proc/locks is a flock
// held (not a request still waiting, shown with "->") that covers the
// caller: exclusive, or with oq_Exclusive false either kind.
bool m_line_holds_flock(const char * const opcn_Line, const bool oq_Exclusive)
{
   return (std::strstr(opcn_Line, " FLOCK ") != nullptr) && (std::strstr(opcn_Line, "->") == nullptr) &&
          ((std::strstr(opcn_Line, " WRITE ") != nullptr) ||
           (!oq_Exclusive && (std::strstr(opcn_Line, " READ ") != nullptr)));
}

// Calls orc_Line with each line of the file, cut to the buffer's size less
// one, without its line end; stops when it returns true. Lines longer than
// the buffer are read on to their end. False when the file cannot be read.
template <size_t Size, typename F>
bool m_each_line(const char * const opcn_Path, char (&oacn_Line)[Size], const F & orc_Line)
{
   const int sn_File = zel_iv_above_std(open(opcn_Path, O_RDONLY | O_CLOEXEC));
   if (sn_File < 0)
   {
      return false;
   }
   char acn_Chunk[512];
   size_t x_Length = 0U;
   bool q_Found = false;
   ssize_t sx_Read = 0;
   while (!q_Found && ((sx_Read = read(sn_File, acn_Chunk, sizeof(acn_Chunk))) > 0))
   {
      for (ssize_t sx_Index = 0; (sx_Index < sx_Read) && !q_Found; ++sx_Index)
      {
         if (acn_Chunk[sx_Index] != '\n')
         {
            if (x_Length < (Size - 1U))
            {
               oacn_Line[x_Length++] = acn_Chunk[sx_Index];
            }
            continue;
         }
         oacn_Line[x_Length] = '\0';
         x_Length = 0U;
         q_Found = orc_Line(static_cast<const char *>(oacn_Line));
      }
   }
   (void)close(sn_File);
   return q_Found;
}

bool m_descriptor_holds_flock(const int osn_File, const bool oq_Exclusive)
{
   char acn_Path[mu32_ProcPathSize];
   (void)std::snprintf(acn_Path, sizeof(acn_Path), "/proc/self/fdinfo/%d", osn_File);
   char acn_Line[160];
   return m_each_line(acn_Path, acn_Line,
                      [oq_Exclusive](const char * const opcn_Line) {
                         return (std::strncmp(opcn_Line, "lock:", 5U) == 0) &&
                                m_line_holds_flock(opcn_Line, oq_Exclusive);
                      });
}

// The text after the next ou32_Words words (runs of characters other than
// spaces) and the spaces before each.
const char * m_after_words(const char * opcn_Text, const size_t ou32_Words)
{
   for (size_t u32_Word = 0U; u32_Word < ou32_Words; ++u32_Word)
   {
      while (*opcn_Text == ' ')
      {
         ++opcn_Text;
      }
      while ((*opcn_Text != ' ') && (*opcn_Text != '\0'))
      {
         ++opcn_Text;
      }
   }
   return opcn_Text;
}

// The parent of a process from /proc/PID/stat ("PID (COMM) STATE PPID
// ..."; COMM may hold spaces and parentheses, the last ')' ends it); 0
// when it cannot be read.
pid_t m_parent_of(const pid_t os32_Pid)
{
   char acn_Path[mu32_ProcPathSize];
   (void)std::snprintf(acn_Path, sizeof(acn_Path), "/proc/%d/stat", static_cast<int>(os32_Pid));
   const int sn_File = zel_iv_above_std(open(acn_Path, O_RDONLY | O_CLOEXEC));
   if (sn_File < 0)
   {
      return 0;
   }
   // COMM has 15 characters at the most: the parent's pid lies well within.
   char acn_Stat[128];
   const ssize_t sx_Read = read(sn_File, acn_Stat, sizeof(acn_Stat) - 1U);
   (void)close(sn_File);
   acn_Stat[(sx_Read > 0) ? sx_Read : 0] = '\0';
   const char * const pcn_Comm = std::strrchr(acn_Stat, ')');
   if (pcn_Comm == nullptr)
   {
      return 0;
   }
   char * pcn_End = nullptr;
   const long s64_Parent = std::strtol(m_after_words(pcn_Comm + 1, 1U), &pcn_End, 10);
   return ((pcn_End != nullptr) && (*pcn_End == ' ')) ? static_cast<pid_t>(s64_Parent) : 0;
}

// Whether a line of /proc/locks ("N: FLOCK ADVISORY WRITE PID MAJ:MIN:INO
// START END", device numbers in hex) is a flock on the file held by one of
// the pids.
bool m_held_by(const char * const opcn_Line, const struct stat & orc_File, const pid_t * const ops32_Pids,
               const size_t ou32_Count)
{
   const char * const pcn_Kind = std::strstr(opcn_Line, " FLOCK ");
   if (pcn_Kind == nullptr)
   {
      return false;
   }
   // FLOCK, ADVISORY and the kind: the holder's pid follows.
   char * pcn_End = nullptr;
   const long s64_Holder = std::strtol(m_after_words(pcn_Kind, 3U), &pcn_End, 10);
   const unsigned long u64_Major = std::strtoul(pcn_End, &pcn_End, 16);
   const bool q_Major = (*pcn_End == ':') && (u64_Major == major(orc_File.st_dev));
   const unsigned long u64_Minor = q_Major ? std::strtoul(pcn_End + 1, &pcn_End, 16) : 0U;
   const bool q_Minor = q_Major && (*pcn_End == ':') && (u64_Minor == minor(orc_File.st_dev));
   const unsigned long long u64_Inode = q_Minor ? std::strtoull(pcn_End + 1, &pcn_End, 10) : 0U;
   if (!q_Minor || (*pcn_End != ' ') || (u64_Inode != static_cast<unsigned long long>(orc_File.st_ino)))
   {
      return false;
   }
   for (size_t u32_Index = 0U; u32_Index < ou32_Count; ++u32_Index)
   {
      if (static_cast<long>(ops32_Pids[u32_Index]) == s64_Holder)
      {
         return true;
      }
   }
   return false;
}

bool m_ancestor_holds_flock(const struct stat & orc_File, const bool oq_Exclusive)
{
   pid_t as32_Ancestors[mu32_MaxAncestors];
   size_t u32_Count = 0U;
   for (pid_t s32_Pid = getppid(); (s32_Pid > 1) && (u32_Count < mu32_MaxAncestors); s32_Pid = m_parent_of(s32_Pid))
   {
      as32_Ancestors[u32_Count++] = s32_Pid;
   }
   char acn_Line[256];
   return (u32_Count > 0U) &&
          m_each_line("/proc/locks", acn_Line,
                      [&orc_File, oq_Exclusive, &as32_Ancestors, u32_Count](const char * opcn_Line) {
                         return m_line_holds_flock(opcn_Line, oq_Exclusive) &&
                                m_held_by(opcn_Line, orc_File, as32_Ancestors, u32_Count);
                      });
}
}  // namespace

bool m_inherited_flock_held(const int osn_Own, const bool oq_Exclusive)
{
   struct stat t_Own = {};
   // Listed through a descriptor above 0-2: opendir could take a closed
   // standard stream's number while the list is read.
   const int sn_List = (fstat(osn_Own, &t_Own) == 0)
                          ? zel_iv_above_std(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC))
                          : -1;
   DIR * const pt_Fds = (sn_List >= 0) ? fdopendir(sn_List) : nullptr;
   if (pt_Fds == nullptr)
   {
      if (sn_List >= 0)
      {
         (void)close(sn_List);
      }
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
   return q_Held || m_ancestor_holds_flock(t_Own, oq_Exclusive);
}
