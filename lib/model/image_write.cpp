// Replacing image files as an editor does: the new image goes to a
// temporary file in the folder of the file the name leads to (through
// symbolic links, which stay), takes the old file's owner, mode and
// extended attributes (ACLs among them) and is renamed over it once
// complete. A reader sees the old image or the new one whole; other hard
// links to the old file keep the old content.
//
// Writers of image files in one folder take turns through an exclusive
// flock on the folder (folder_lock.cpp), which also makes a script's lock
// on the folder cover its calls; writers of one image also take the tool's
// exclusive instance lock on it, from reading it to the rename, which
// keeps the tool's own writes of that file out.
//
// The temporary file has no name while it is written (O_TMPFILE): a write
// killed on the way leaves nothing. It gets a name of its own just before
// the rename, with the stopping signals held; one that a SIGKILL left in
// that instant is removed by the next write in the folder, which sees it
// unlocked. The name is made from the file's device and inode number, so a
// file is taken for a left temporary only when its name is the one the
// tool gives that very file: a user's file that merely looks like one
// stays.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "held_signals.h"
#include "image_file_lock.h"
#include "image_files.h"
#include "iv_target.h"
#include "model.h"
#include "zel_types.h"

namespace
{
// Temporary files are named this and eleven letters or digits, the 64
// bits of a hash of the file's device, inode number and the naming try.
constexpr char macn_TempPrefix[] = ".zel_eep_image.";
constexpr size_t mx_TempPrefixLength = sizeof(macn_TempPrefix) - 1U;
constexpr char macn_NameDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint64_t mu64_NameBase = sizeof(macn_NameDigits) - 1U;
constexpr size_t mx_TempHashLength = 11U;
constexpr size_t mx_TempNameLength = mx_TempPrefixLength + mx_TempHashLength;
// A name taken by someone else's file is passed over for the next try's.
constexpr uint32_t mu32_ProvenTries = 8U;
constexpr uint32_t mu32_NameTries = 100U;

// 62 to the 11th exceeds 2 to the 64th: every hash has a name of its own.
static_assert(mu64_NameBase == 62U, "letters and digits");
static_assert((mx_TempPrefixLength + mx_TempHashLength) < 255U, "a legal name");

// The name leads to nothing yet, or to a regular file. False after
// reporting.
bool m_check_named_file(T_EepAccess & ort_Access, const std::string & orc_Name, const bool oq_MustExist,
                        bool & orq_Exists)
{
   struct stat t_Named = {};
   orq_Exists = stat(orc_Name.c_str(), &t_Named) == 0;
   if (!orq_Exists && ((errno != ENOENT) || oq_MustExist))
   {
      m_error(ort_Access, orc_Name, std::strerror(errno));
      return false;
   }
   if (orq_Exists && !S_ISREG(t_Named.st_mode))
   {
      m_error(ort_Access, orc_Name, "not a regular file");
      return false;
   }
   return true;
}

// The caller may write the file as cp would (its effective ids), and the
// file is not write-protected: one without any write permission is not
// replaced, not even by a caller whose privilege would allow it. False
// after reporting.
bool m_check_writable(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target)
{
   struct stat t_Open = {};
   if (fstat(orc_Target.sn_File, &t_Open) != 0)
   {
      m_error(ort_Access, orc_Target.c_Name, std::strerror(errno));
      return false;
   }
   if ((t_Open.st_mode & 0222U) == 0U)
   {
      m_error(ort_Access, orc_Target.c_Name, "write-protected: Permission denied");
      return false;
   }
   if (faccessat(AT_FDCWD, orc_Target.c_Path.c_str(), W_OK, AT_EACCESS) != 0)
   {
      m_error(ort_Access, orc_Target.c_Name, std::strerror(errno));
      return false;
   }
   return true;
}

// Opens the existing file and takes the exclusive instance lock on it. A
// writer we waited for may have renamed a new file over it: then again,
// on the new one. The lock's open lies between the two looks at the path,
// and a name never comes back to a file once replaced, so the same file at
// both means the lock is on it. False after reporting.
bool m_lock_existing(T_EepAccess & ort_Access, T_ImageTarget & orc_Target)
{
   struct stat t_Open = {};
   struct stat t_Named = {};
   do
   {
      if (orc_Target.sn_File >= 0)
      {
         (void)close(orc_Target.sn_File);
      }
      orc_Target.sn_File =
         zel_iv_above_std(open(orc_Target.c_Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if ((orc_Target.sn_File < 0) || (fstat(orc_Target.sn_File, &t_Open) != 0))
      {
         m_error(ort_Access, orc_Target.c_Name, std::strerror(errno));
         return false;
      }
      if (!S_ISREG(t_Open.st_mode))
      {
         m_error(ort_Access, orc_Target.c_Name, "not a regular file");
         return false;
      }
      // The exclusive lock needs write access: a file we may not write is
      // refused for that reason, not reported busy.
      if (!m_check_writable(ort_Access, orc_Target) ||
          !m_instance_lock_on(ort_Access, orc_Target.sn_File, true, orc_Target.c_Name))
      {
         return false;
      }
   } while ((stat(orc_Target.c_Path.c_str(), &t_Named) == 0) &&
            ((t_Named.st_dev != t_Open.st_dev) || (t_Named.st_ino != t_Open.st_ino)));
   return true;
}

// Opens the folder the file lies in and takes its lock. A folder the
// caller may write and search but not read (mode 0300) cannot be opened
// for a lock, as cp needs none: the write goes on under the image's own
// lock alone. False after reporting.
bool m_lock_folder_of(T_EepAccess & ort_Access, T_ImageTarget & orc_Target)
{
   const std::string c_Folder = m_folder_of(orc_Target.c_Path);
   orc_Target.sn_Folder = zel_iv_above_std(open(c_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
   if ((orc_Target.sn_Folder < 0) && (errno == EACCES))
   {
      orc_Target.sn_Folder = zel_iv_above_std(open(c_Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (orc_Target.sn_Folder >= 0)
      {
         return true;
      }
   }
   if (orc_Target.sn_Folder < 0)
   {
      m_error(ort_Access, c_Folder, std::strerror(errno));
      return false;
   }
   return m_lock_folder(ort_Access, orc_Target.sn_Folder, orc_Target.c_Name, c_Folder, gu32_ImageLockWaitMs);
}

// The proven name of the file with this device and inode number at this
// try: a mix of the numbers (the finalizer of a 64-bit hash) in letters and
// digits.
std::string m_proven_name(const struct stat & ort_File, const uint32_t ou32_Try)
{
   uint64_t u64_Hash = (static_cast<uint64_t>(ort_File.st_dev) * 0x9E3779B97F4A7C15ULL) ^
                       static_cast<uint64_t>(ort_File.st_ino) ^ (static_cast<uint64_t>(ou32_Try) << 56U);
   for (const uint64_t u64_Multiplier : {0xFF51AFD7ED558CCDULL, 0xC4CEB9FE1A85EC53ULL})
   {
      u64_Hash ^= u64_Hash >> 33U;
      u64_Hash *= u64_Multiplier;
   }
   u64_Hash ^= u64_Hash >> 33U;
   std::string c_Name = macn_TempPrefix;
   for (size_t x_Char = 0U; x_Char < mx_TempHashLength; ++x_Char)
   {
      c_Name += macn_NameDigits[u64_Hash % mu64_NameBase];
      u64_Hash /= mu64_NameBase;
   }
   return c_Name;
}

// Whether the file open as osn_File, named opcn_Name in the folder, is a
// temporary file this tool made: a regular file of one link whose name is
// its proven name.
bool m_is_own_temporary(const int osn_Folder, const char * const opcn_Name, const int osn_File)
{
   struct stat t_Open = {};
   struct stat t_Named = {};
   if ((fstat(osn_File, &t_Open) != 0) || (fstatat(osn_Folder, opcn_Name, &t_Named, AT_SYMLINK_NOFOLLOW) != 0) ||
       !S_ISREG(t_Open.st_mode) || (t_Open.st_nlink != 1U) || (t_Open.st_dev != t_Named.st_dev) ||
       (t_Open.st_ino != t_Named.st_ino))
   {
      return false;
   }
   for (uint32_t u32_Try = 0U; u32_Try < mu32_ProvenTries; ++u32_Try)
   {
      if (m_proven_name(t_Open, u32_Try) == opcn_Name)
      {
         return true;
      }
   }
   return false;
}

// Removes temporary files of this tool that no writer holds (each holds
// its own locked from before it has a name to the rename): one a SIGKILL
// left. Any other file stays, whatever its name.
void m_remove_left_temporaries(const int osn_Folder)
{
   const int sn_List = fcntl(osn_Folder, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
   DIR * const pt_Folder = (sn_List >= 0) ? fdopendir(sn_List) : nullptr;
   if (pt_Folder == nullptr)
   {
      if (sn_List >= 0)
      {
         (void)close(sn_List);
      }
      return;
   }
   rewinddir(pt_Folder);
   for (const dirent * pt_Entry = readdir(pt_Folder); pt_Entry != nullptr; pt_Entry = readdir(pt_Folder))
   {
      if ((std::strlen(pt_Entry->d_name) != mx_TempNameLength) ||
          (std::strncmp(pt_Entry->d_name, macn_TempPrefix, mx_TempPrefixLength) != 0))
      {
         continue;
      }
      const int sn_Left = zel_iv_above_std(
         openat(osn_Folder, pt_Entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if ((sn_Left >= 0) && (flock(sn_Left, LOCK_EX | LOCK_NB) == 0) &&
          m_is_own_temporary(osn_Folder, pt_Entry->d_name, sn_Left))
      {
         (void)unlinkat(osn_Folder, pt_Entry->d_name, 0);
      }
      if (sn_Left >= 0)
      {
         (void)close(sn_Left);
      }
   }
   (void)closedir(pt_Folder);
}

// A name for a file system without unnamed files, not taken yet likely:
// the clock's nanoseconds and the process id. The file is renamed to its
// proven name at once.
// Filled in place: GCC's -O3 takes the move of a returned short string for
// an access out of its bounds.
void m_candidate_name(const uint32_t ou32_Try, std::string & orc_Name)
{
   struct timespec t_Now = {};
   (void)clock_gettime(CLOCK_REALTIME, &t_Now);
   uint64_t u64_Seed = (static_cast<uint64_t>(t_Now.tv_nsec) * 2654435761U) ^ (static_cast<uint64_t>(getpid()) << 20U) ^
                       (static_cast<uint64_t>(ou32_Try) * 40503U);
   orc_Name.assign(macn_TempPrefix);
   for (uint32_t u32_Char = 0U; u32_Char < 6U; ++u32_Char)
   {
      orc_Name += macn_NameDigits[u64_Seed % mu64_NameBase];
      u64_Seed /= mu64_NameBase;
   }
}

// Puts the file open as osn_Temp under its proven name in the folder: a
// link to the unnamed file through opcn_Own (/proc/self/fd/N), or, with
// opcn_Own null, the named file opcn_From renamed without replacing
// anything (file systems without unnamed files often have no hard links
// either). False with errno.
bool m_place_proven(const T_ImageTarget & orc_Target, const int osn_Temp, const char * const opcn_Own,
                    const char * const opcn_From, std::string & orc_Named)
{
   struct stat t_Temp = {};
   if (fstat(osn_Temp, &t_Temp) != 0)
   {
      return false;
   }
   for (uint32_t u32_Try = 0U; u32_Try < mu32_ProvenTries; ++u32_Try)
   {
      orc_Named = m_proven_name(t_Temp, u32_Try);
      const int sn_Done =
         (opcn_Own != nullptr)
            ? linkat(AT_FDCWD, opcn_Own, orc_Target.sn_Folder, orc_Named.c_str(), AT_SYMLINK_FOLLOW)
            : renameat2(orc_Target.sn_Folder, opcn_From, orc_Target.sn_Folder, orc_Named.c_str(), RENAME_NOREPLACE);
      if (sn_Done == 0)
      {
         return true;
      }
      if (errno != EEXIST)
      {
         break;
      }
   }
   orc_Named.clear();
   return false;
}

// The new file, unnamed where the file system allows, else under a
// temporary name (orc_Named then holds it), locked as a live writer's. A
// new image is made with 0666 for the umask or the folder's default ACL to
// shape; a replacement gets the old file's mode later. -1 with errno.
int m_make_temporary(const T_ImageTarget & orc_Target, std::string & orc_Named)
{
   const mode_t x_Mode = (orc_Target.sn_File < 0) ? 0666U : 0600U;
   orc_Named.clear();
   int sn_Temp = zel_iv_above_std(openat(orc_Target.sn_Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, x_Mode));
   std::string c_Candidate;
   for (uint32_t u32_Try = 0U; (sn_Temp < 0) && (errno != EACCES) && (u32_Try < mu32_NameTries); ++u32_Try)
   {
      m_candidate_name(u32_Try, c_Candidate);
      sn_Temp = zel_iv_above_std(
         openat(orc_Target.sn_Folder, c_Candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, x_Mode));
      if ((sn_Temp < 0) && (errno != EEXIST))
      {
         break;
      }
   }
   // A named file moves to its proven name at once, so that a write
   // killed later leaves a file the next writer can tell for its own.
   if ((sn_Temp >= 0) && !c_Candidate.empty() &&
       !m_place_proven(orc_Target, sn_Temp, nullptr, c_Candidate.c_str(), orc_Named))
   {
      const int sn_Errno = errno;
      (void)unlinkat(orc_Target.sn_Folder, c_Candidate.c_str(), 0);
      (void)close(sn_Temp);
      errno = sn_Errno;
      return -1;
   }
   if ((sn_Temp >= 0) && (flock(sn_Temp, LOCK_EX | LOCK_NB) != 0))
   {
      const int sn_Errno = errno;
      (void)close(sn_Temp);
      if (!orc_Named.empty())
      {
         (void)unlinkat(orc_Target.sn_Folder, orc_Named.c_str(), 0);
      }
      errno = sn_Errno;
      return -1;
   }
   return sn_Temp;
}

// Gives the unnamed file its temporary name. False with errno.
bool m_name_temporary(const T_ImageTarget & orc_Target, const int osn_Temp, std::string & orc_Named)
{
   const std::string c_Own = "/proc/self/fd/" + std::to_string(osn_Temp);
   return m_place_proven(orc_Target, osn_Temp, c_Own.c_str(), nullptr, orc_Named);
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

// The image's bytes and the old file's owner, mode and attributes. False
// after reporting.
bool m_fill_temporary(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target, const int osn_Temp)
{
   const std::string c_Folder = m_folder_of(orc_Target.c_Path);
   if (!m_write_all(osn_Temp, m_model_image(ort_Access)))
   {
      m_error(ort_Access, c_Folder, std::string("cannot write a temporary file: ") + std::strerror(errno));
      return false;
   }
   if (orc_Target.sn_File >= 0)
   {
      // Replaced under another owner or group, the image would change
      // hands: refused as a caller who may not give it away.
      if (!m_take_owner(osn_Temp, orc_Target.sn_File))
      {
         m_error(ort_Access, orc_Target.c_Name,
                 std::string("cannot keep its owner and group: ") + std::strerror(errno));
         return false;
      }
      std::string c_Failed;
      if (!m_take_mode_and_attributes(osn_Temp, orc_Target.sn_File, c_Failed))
      {
         m_error(ort_Access, orc_Target.c_Name,
                 "cannot keep its " + (c_Failed.empty() ? std::string("mode") : c_Failed) + ": " +
                    std::strerror(errno));
         return false;
      }
   }
   if (fsync(osn_Temp) != 0)
   {
      m_error(ort_Access, c_Folder, std::string("cannot write a temporary file: ") + std::strerror(errno));
      return false;
   }
   return true;
}

// The temporary file exists by name from its naming to the rename or its
// removal; the stopping signals wait till then, so it is never left.
sigset_t m_stopping_signals()
{
   sigset_t c_Stopping;
   (void)sigemptyset(&c_Stopping);
   for (const int sn_Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
   {
      (void)sigaddset(&c_Stopping, sn_Signal);
   }
   return c_Stopping;
}

// Names, fills and renames the temporary file; false after reporting.
bool m_replace(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target, const int osn_Temp, std::string & orc_Named)
{
   if (!m_fill_temporary(ort_Access, orc_Target, osn_Temp))
   {
      return false;
   }
   if (orc_Named.empty() && !m_name_temporary(orc_Target, osn_Temp, orc_Named))
   {
      m_error(ort_Access, m_folder_of(orc_Target.c_Path),
              std::string("cannot name a temporary file: ") + std::strerror(errno));
      return false;
   }
   if (renameat(orc_Target.sn_Folder, orc_Named.c_str(), orc_Target.sn_Folder, m_base_of(orc_Target.c_Path).c_str()) !=
       0)
   {
      m_error(ort_Access, orc_Target.c_Name, std::strerror(errno));
      return false;
   }
   orc_Named.clear();
   return true;
}
}  // namespace

// Through a name of the descriptor, which any path length fits; without
// /proc through the name given, while it leads to the same file.
bool m_instance_lock_on(T_EepAccess & ort_Access, const int osn_File, const bool oq_Exclusive,
                        const std::string & orc_Name)
{
   std::string c_Own = "/proc/self/fd/" + std::to_string(osn_File);
   struct stat t_Open = {};
   struct stat t_Own = {};
   const bool q_Open = fstat(osn_File, &t_Open) == 0;
   const auto q_Same = [&t_Open, &t_Own](const std::string & orc_Path) {
      return (stat(orc_Path.c_str(), &t_Own) == 0) && (t_Open.st_dev == t_Own.st_dev) &&
             (t_Open.st_ino == t_Own.st_ino);
   };
   if (!q_Open || !q_Same(c_Own))
   {
      if (!q_Open || !q_Same(orc_Name))
      {
         m_error(ort_Access, orc_Name, "cannot lock: /proc/self/fd is not available");
         return false;
      }
      c_Own = orc_Name;
   }
   T_InstanceLock & rt_Lock = ort_Access.t_Lock;
   m_instance_lock_setup(rt_Lock, c_Own.c_str(), oq_Exclusive);
   if (m_instance_lock(rt_Lock) != C_NO_ERR)
   {
      m_error(ort_Access, orc_Name, "resource busy");
      return false;
   }
   // Held by now, by this process or by the caller: nobody else gets it.
   if (oq_Exclusive && (flock(osn_File, LOCK_EX | LOCK_NB) != 0) && (errno != EWOULDBLOCK))
   {
      m_error(ort_Access, orc_Name, std::string("cannot lock: ") + std::strerror(errno));
      return false;
   }
   return true;
}

T_ImageTarget::~T_ImageTarget()
{
   for (const int sn_Open : {sn_File, sn_Folder})
   {
      if (sn_Open >= 0)
      {
         (void)close(sn_Open);
      }
   }
}

bool m_open_target(T_EepAccess & ort_Access, const std::string & orc_Name, const bool oq_MustExist,
                   T_ImageTarget & orc_Target)
{
   orc_Target.c_Name = orc_Name;
   bool q_Exists = false;
   if (!m_resolve_target(ort_Access, orc_Name, orc_Target.c_Path) ||
       !m_check_named_file(ort_Access, orc_Name, oq_MustExist, q_Exists) || !m_lock_folder_of(ort_Access, orc_Target))
   {
      return false;
   }
   m_remove_left_temporaries(orc_Target.sn_Folder);
   if (!q_Exists)
   {
      return true;
   }
   return m_lock_existing(ort_Access, orc_Target) && m_check_not_served(ort_Access, orc_Target) &&
          m_check_writable(ort_Access, orc_Target);
}

bool m_save_image(T_EepAccess & ort_Access, const T_ImageTarget & orc_Target)
{
   const C_HeldSignals c_Held(m_stopping_signals());
   std::string c_Named;
   const int sn_Temp = m_make_temporary(orc_Target, c_Named);
   if (sn_Temp < 0)
   {
      m_error(ort_Access, m_folder_of(orc_Target.c_Path),
              std::string("cannot make a temporary file: ") + std::strerror(errno));
      return false;
   }
   const bool q_Saved = m_replace(ort_Access, orc_Target, sn_Temp, c_Named);
   if (!c_Named.empty())
   {
      (void)unlinkat(orc_Target.sn_Folder, c_Named.c_str(), 0);
   }
   (void)close(sn_Temp);
   return q_Saved;
}
