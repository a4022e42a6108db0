// Replacing image files as an editor does: the new image goes to a
// temporary file beside the file the name leads to (through symbolic links,
// which stay), takes the old file's mode and owner and is renamed over it
// once complete. A reader sees the old image or the new one whole; other
// hard links to the old file keep the old content. Writers of one image
// take turns through the tool's exclusive instance lock on it, held from
// reading it to the rename; it also lets a script's own lock on the image
// cover the call.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "image_file_lock.h"
#include "tool.h"
#include "zel_types.h"

namespace
{
// As the kernel's limit on links followed in one lookup.
constexpr uint32_t mu32_MaxLinks = 40U;

std::string m_folder(const std::string & orc_Path)
{
   const size_t x_Slash = orc_Path.rfind('/');
   if (x_Slash == std::string::npos)
   {
      return ".";
   }
   return (x_Slash == 0U) ? "/" : orc_Path.substr(0U, x_Slash);
}

// The file a path leads to through symbolic links; the last link may
// dangle (create makes its target). False with errno.
bool m_follow_links(const std::string & orc_Path, std::string & orc_File)
{
   std::string c_Path = orc_Path;
   for (uint32_t u32_Links = 0U; u32_Links <= mu32_MaxLinks; ++u32_Links)
   {
      struct stat t_Status = {};
      if ((lstat(c_Path.c_str(), &t_Status) != 0) || !S_ISLNK(t_Status.st_mode))
      {
         orc_File = c_Path;
         return true;
      }
      char acn_Target[PATH_MAX];
      const ssize_t sx_Length = readlink(c_Path.c_str(), acn_Target, sizeof(acn_Target) - 1U);
      if (sx_Length < 0)
      {
         return false;
      }
      acn_Target[sx_Length] = '\0';
      c_Path = (acn_Target[0] == '/') ? std::string(acn_Target) : (m_folder(c_Path) + "/" + acn_Target);
   }
   errno = ELOOP;
   return false;
}

// The name leads to nothing yet, or to a regular file (links followed the
// kernel's way, /dev/stdout's too). False after reporting.
bool m_check_named_file(const std::string & orc_Name, const bool oq_MustExist, bool & orq_Exists)
{
   struct stat t_Named = {};
   orq_Exists = stat(orc_Name.c_str(), &t_Named) == 0;
   if (!orq_Exists && ((errno != ENOENT) || oq_MustExist))
   {
      m_error(orc_Name, std::strerror(errno));
      return false;
   }
   if (orq_Exists && !S_ISREG(t_Named.st_mode))
   {
      m_error(orc_Name, "not a regular file");
      return false;
   }
   return true;
}

// Opens the existing file and takes the exclusive instance lock on it. A
// writer we waited for may have renamed a new file over it: then again,
// on the new one. The lock's open lies between the two looks at the path,
// and a name never comes back to a file once replaced, so the same file at
// both means the lock is on it. False after reporting.
bool m_lock_existing(T_ImageTarget & orc_Target)
{
   struct stat t_Open = {};
   struct stat t_Named = {};
   do
   {
      if (orc_Target.sn_File >= 0)
      {
         (void)close(orc_Target.sn_File);
      }
      orc_Target.sn_File = open(orc_Target.c_Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if ((orc_Target.sn_File < 0) || (fstat(orc_Target.sn_File, &t_Open) != 0))
      {
         m_error(orc_Target.c_Name, std::strerror(errno));
         return false;
      }
      if (!S_ISREG(t_Open.st_mode))
      {
         m_error(orc_Target.c_Name, "not a regular file");
         return false;
      }
      m_instance_lock_setup(orc_Target.c_Path.c_str(), true);
      if (m_instance_lock() != C_NO_ERR)
      {
         m_error(orc_Target.c_Name, "resource busy");
         return false;
      }
   } while ((stat(orc_Target.c_Path.c_str(), &t_Named) == 0) &&
            ((t_Named.st_dev != t_Open.st_dev) || (t_Named.st_ino != t_Open.st_ino)));
   return true;
}

// The new file's mode and owner: the old file's, or for a new file what
// the umask leaves of 0666. A caller who may not give the file away keeps
// it (as any editor's rewrite does).
bool m_take_attributes(const int osn_New, const int osn_Old)
{
   struct stat t_Old = {};
   if (osn_Old < 0)
   {
      const mode_t x_Mask = umask(0);
      (void)umask(x_Mask);
      return fchmod(osn_New, 0666U & ~x_Mask) == 0;
   }
   if (fstat(osn_Old, &t_Old) != 0)
   {
      return false;
   }
   if (fchown(osn_New, t_Old.st_uid, t_Old.st_gid) != 0)
   {
      (void)fchown(osn_New, static_cast<uid_t>(-1), t_Old.st_gid);
   }
   // After the owner: changing it clears the set-ID bits.
   return fchmod(osn_New, t_Old.st_mode & 07777U) == 0;
}

bool m_write_all(const int osn_File, const std::vector<uint8_t> & orc_Bytes)
{
   size_t x_Done = 0U;
   while (x_Done < orc_Bytes.size())
   {
      const ssize_t sn_Put = write(osn_File, &orc_Bytes[x_Done], orc_Bytes.size() - x_Done);
      if ((sn_Put < 0) && (errno != EINTR))
      {
         return false;
      }
      x_Done += (sn_Put > 0) ? static_cast<size_t>(sn_Put) : 0U;
   }
   return true;
}

// Writes the temporary file whole; false after reporting and removing it.
bool m_write_temporary(const T_ImageTarget & orc_Target, const std::string & orc_Temp, const int osn_Temp)
{
   bool q_Written =
      m_write_all(osn_Temp, gc_Image) && m_take_attributes(osn_Temp, orc_Target.sn_File) && (fsync(osn_Temp) == 0);
   int sn_Errno = errno;
   if ((close(osn_Temp) != 0) && q_Written)
   {
      q_Written = false;
      sn_Errno = errno;
   }
   if (!q_Written)
   {
      m_error(orc_Temp, std::strerror(sn_Errno));
      (void)unlink(orc_Temp.c_str());
   }
   return q_Written;
}

// The temporary file exists from its creation to the rename or its
// removal; the stopping signals wait till then, so it is never left.
void m_hold_stopping_signals(const bool oq_Hold, sigset_t & orc_Previous)
{
   if (oq_Hold)
   {
      sigset_t c_Stopping;
      (void)sigemptyset(&c_Stopping);
      for (const int sn_Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      {
         (void)sigaddset(&c_Stopping, sn_Signal);
      }
      (void)sigprocmask(SIG_BLOCK, &c_Stopping, &orc_Previous);
   }
   else
   {
      (void)sigprocmask(SIG_SETMASK, &orc_Previous, nullptr);
   }
}
}  // namespace

T_ImageTarget::~T_ImageTarget()
{
   if (sn_File >= 0)
   {
      (void)close(sn_File);
   }
}

bool m_open_target(const std::string & orc_Name, const bool oq_MustExist, T_ImageTarget & orc_Target)
{
   orc_Target.c_Name = orc_Name;
   bool q_Exists = false;
   if (orc_Name == "-")
   {
      m_error(orc_Name, "create and set write image files, not standard output");
      return false;
   }
   if (!m_check_named_file(orc_Name, oq_MustExist, q_Exists))
   {
      return false;
   }
   if (!m_follow_links(orc_Name, orc_Target.c_Path))
   {
      m_error(orc_Name, std::strerror(errno));
      return false;
   }
   if (!q_Exists)
   {
      return true;
   }
   return m_lock_existing(orc_Target) && m_check_not_served(orc_Target);
}

bool m_save_image(const T_ImageTarget & orc_Target)
{
   std::string c_Temp = orc_Target.c_Path + ".XXXXXX";
   sigset_t c_Previous;
   m_hold_stopping_signals(true, c_Previous);
   const int sn_Temp = mkostemp(c_Temp.data(), O_CLOEXEC);
   if (sn_Temp < 0)
   {
      m_error(m_folder(orc_Target.c_Path), std::string("cannot make a temporary file: ") + std::strerror(errno));
      m_hold_stopping_signals(false, c_Previous);
      return false;
   }
   bool q_Saved = m_write_temporary(orc_Target, c_Temp, sn_Temp);
   if (q_Saved && (rename(c_Temp.c_str(), orc_Target.c_Path.c_str()) != 0))
   {
      m_error(orc_Target.c_Path, std::strerror(errno));
      (void)unlink(c_Temp.c_str());
      q_Saved = false;
   }
   m_hold_stopping_signals(false, c_Previous);
   return q_Saved;
}
