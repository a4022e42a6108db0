// What a replaced image file keeps of the old one besides its bytes: owner
// and group, mode, and every extended attribute, the access ACL
// (system.posix_acl_access) among them, copied as the kernel stores it.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "image_files.h"

namespace
{
// The names of the file's extended attributes, each ended by a NUL; empty
// where the file system has none. False with errno.
bool m_attribute_names(const int osn_File, std::vector<char> & orc_Names)
{
   for (;;)
   {
      const ssize_t sx_Size = flistxattr(osn_File, nullptr, 0U);
      if (sx_Size < 0)
      {
         orc_Names.clear();
         return (errno == ENOTSUP);
      }
      orc_Names.resize(static_cast<size_t>(sx_Size));
      const ssize_t sx_Got = flistxattr(osn_File, orc_Names.data(), orc_Names.size());
      if (sx_Got >= 0)
      {
         orc_Names.resize(static_cast<size_t>(sx_Got));
         return true;
      }
      if (errno != ERANGE)  // grown since the size was asked
      {
         return false;
      }
   }
}

std::vector<std::string> m_split_names(const std::vector<char> & orc_Names)
{
   std::vector<std::string> c_Names;
   for (size_t x_Start = 0U; x_Start < orc_Names.size();)
   {
      c_Names.emplace_back(&orc_Names[x_Start]);
      x_Start += c_Names.back().size() + 1U;
   }
   return c_Names;
}

bool m_copy_attribute(const int osn_New, const int osn_Old, const std::string & orc_Name)
{
   std::vector<char> c_Value;
   for (;;)
   {
      const ssize_t sx_Size = fgetxattr(osn_Old, orc_Name.c_str(), nullptr, 0U);
      if (sx_Size < 0)
      {
         return false;
      }
      c_Value.resize(static_cast<size_t>(sx_Size));
      const ssize_t sx_Got = fgetxattr(osn_Old, orc_Name.c_str(), c_Value.data(), c_Value.size());
      if (sx_Got >= 0)
      {
         return fsetxattr(osn_New, orc_Name.c_str(), c_Value.data(), static_cast<size_t>(sx_Got), 0) == 0;
      }
      if (errno != ERANGE)
      {
         return false;
      }
   }
}
}  // namespace

bool m_take_owner(const int osn_New, const int osn_Old)
{
   struct stat t_Old = {};
   return (fstat(osn_Old, &t_Old) == 0) && (fchown(osn_New, t_Old.st_uid, t_Old.st_gid) == 0);
}

bool m_take_mode_and_attributes(const int osn_New, const int osn_Old, std::string & orc_Failed)
{
   struct stat t_Old = {};
   std::vector<char> c_OldList;
   std::vector<char> c_NewList;
   orc_Failed.clear();
   // After the owner: changing it clears the set-ID bits. Before the ACL,
   // whose mask is the group bits the mode already holds.
   if ((fstat(osn_Old, &t_Old) != 0) || (fchmod(osn_New, t_Old.st_mode & 07777U) != 0) ||
       !m_attribute_names(osn_Old, c_OldList) || !m_attribute_names(osn_New, c_NewList))
   {
      return false;
   }
   const std::vector<std::string> c_Old = m_split_names(c_OldList);
   for (const std::string & rc_Name : m_split_names(c_NewList))
   {
      // A security label the kernel gave the new file may stay.
      if ((std::find(c_Old.begin(), c_Old.end(), rc_Name) == c_Old.end()) &&
          (fremovexattr(osn_New, rc_Name.c_str()) != 0) && (rc_Name.rfind("security.", 0U) != 0U))
      {
         orc_Failed = rc_Name;
         return false;
      }
   }
   const auto c_Uncopied = std::find_if(c_Old.begin(), c_Old.end(),
                                        [osn_New, osn_Old](const std::string & orc_Name)
                                        { return !m_copy_attribute(osn_New, osn_Old, orc_Name); });
   if (c_Uncopied != c_Old.end())
   {
      orc_Failed = *c_Uncopied;
      return false;
   }
   return true;
}
