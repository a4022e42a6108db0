// Which file a name given to create, set or read leads to, and whether it
// may be written at all: a file is written only where it was named, never
// into one of the process's own descriptors whatever path reaches it.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "image_files.h"
#include "model.h"
#include "zel_types.h"

namespace
{
// As the kernel's limit on links followed in one lookup.
constexpr uint32_t mu32_MaxLinks = 40U;
// statfs's f_type of /proc.
constexpr long ms64_ProcMagic = 0x9fa0L;

const char * const mapcn_Standard[] = {"standard input", "standard output", "standard error"};

// The link's text, whatever its length. False with errno.
bool m_read_link(const std::string & orc_Link, std::string & orc_Target)
{
   for (size_t x_Size = 256U;; x_Size *= 2U)
   {
      orc_Target.resize(x_Size);
      const ssize_t sx_Length = readlink(orc_Link.c_str(), orc_Target.data(), x_Size);
      if (sx_Length < 0)
      {
         return false;
      }
      if (static_cast<size_t>(sx_Length) < x_Size)
      {
         orc_Target.resize(static_cast<size_t>(sx_Length));
         return true;
      }
   }
}

// A link in /proc (a descriptor's, as /dev/stdout's and /dev/fd/N's lead
// to) names an open file, not a place for a new one.
bool m_link_in_proc(const std::string & orc_Link)
{
   struct statfs t_Folder = {};
   return (statfs(m_folder_of(orc_Link).c_str(), &t_Folder) == 0) &&
          (static_cast<long>(t_Folder.f_type) == ms64_ProcMagic);
}

// The descriptor 0 to 2 open on the same file as the name, or -1.
int m_standard_descriptor(const std::string & orc_Name)
{
   struct stat t_Named = {};
   if (stat(orc_Name.c_str(), &t_Named) != 0)
   {
      return -1;
   }
   for (int sn_File = 0; sn_File <= 2; ++sn_File)
   {
      struct stat t_Open = {};
      if ((fstat(sn_File, &t_Open) == 0) && (t_Open.st_dev == t_Named.st_dev) && (t_Open.st_ino == t_Named.st_ino))
      {
         return sn_File;
      }
   }
   return -1;
}

// A relative link's target joined to the link's folder. Where the two
// together exceed a path's limit although the kernel, which never joins
// them, follows the link, the folder is taken as its canonical path and
// the target's leading "../" and "./" walk up in it: in a folder without
// links ".." is the folder above.
std::string m_join_link(const std::string & orc_Link, const std::string & orc_Target)
{
   const std::string c_Folder = m_folder_of(orc_Link);
   if ((c_Folder.size() + 1U + orc_Target.size()) < static_cast<size_t>(PATH_MAX))
   {
      return c_Folder + "/" + orc_Target;
   }
   char * const pcn_Canonical = realpath(c_Folder.c_str(), nullptr);
   if (pcn_Canonical == nullptr)
   {
      return c_Folder + "/" + orc_Target;
   }
   std::string c_Walked = pcn_Canonical;
   std::free(pcn_Canonical);
   size_t x_Rest = 0U;
   for (;;)
   {
      if (orc_Target.compare(x_Rest, 2U, "./") == 0)
      {
         x_Rest += 2U;
      }
      else if (orc_Target.compare(x_Rest, 3U, "../") == 0)
      {
         c_Walked = m_folder_of(c_Walked);
         x_Rest += 3U;
      }
      else
      {
         break;
      }
   }
   return ((c_Walked == "/") ? std::string() : c_Walked) + "/" + orc_Target.substr(x_Rest);
}

void m_refuse(T_EepAccess & ort_Access, const std::string & orc_Name, const std::string & orc_What)
{
   m_error(ort_Access, orc_Name, "create, set and read write image files, not " + orc_What);
}
}  // namespace

std::string m_folder_of(const std::string & orc_Path)
{
   const size_t x_Slash = orc_Path.rfind('/');
   if (x_Slash == std::string::npos)
   {
      return ".";
   }
   return (x_Slash == 0U) ? "/" : orc_Path.substr(0U, x_Slash);
}

std::string m_base_of(const std::string & orc_Path)
{
   const size_t x_Slash = orc_Path.rfind('/');
   return (x_Slash == std::string::npos) ? orc_Path : orc_Path.substr(x_Slash + 1U);
}

bool m_resolve_target(T_EepAccess & ort_Access, const std::string & orc_Name, std::string & orc_File)
{
   if (orc_Name == "-")
   {
      m_refuse(ort_Access, orc_Name, mapcn_Standard[1]);
      return false;
   }
   const int sn_Standard = m_standard_descriptor(orc_Name);
   if (sn_Standard >= 0)
   {
      m_refuse(ort_Access, orc_Name, mapcn_Standard[sn_Standard]);
      return false;
   }
   std::string c_Path = orc_Name;
   for (uint32_t u32_Links = 0U; u32_Links <= mu32_MaxLinks; ++u32_Links)
   {
      struct stat t_Status = {};
      if ((lstat(c_Path.c_str(), &t_Status) != 0) || !S_ISLNK(t_Status.st_mode))
      {
         orc_File = c_Path;
         return true;
      }
      if (m_link_in_proc(c_Path))
      {
         m_refuse(ort_Access, orc_Name, "open descriptors");
         return false;
      }
      std::string c_Target;
      if (!m_read_link(c_Path, c_Target))
      {
         m_error(ort_Access, orc_Name, std::strerror(errno));
         return false;
      }
      if (c_Target.rfind('/', 0U) != 0U)
      {
         // Relative to the link's own folder.
         c_Target = m_join_link(c_Path, c_Target);
      }
      c_Path = c_Target;
   }
   m_error(ort_Access, orc_Name, std::strerror(ELOOP));
   return false;
}
