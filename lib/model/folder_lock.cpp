// The lock that makes several calls on an image one unit. Each create, set
// or read of an image file replaces the file by renaming a new one over its
// name, so a lock on the file itself is left behind on the old file while
// the next caller locks the new one. The folder stays: every writer takes
// an exclusive flock on the folder the file lies in, and a script that
// holds that flock (flock -x FOLDER ...) keeps out every other writer of an
// image file in the folder and every other script that locks it. Its own
// calls inherit the holding descriptor and go on beside it.
//
// Anyone who may open the folder for reading can hold that flock, also a
// shared one, and so hold up the writes there: each waits its bounded
// time and then fails naming the folder's lock, without harm to any
// image. Images that others must not hold up lie in a folder only their
// writers may read.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/file.h>

#include "image_file_lock.h"
#include "image_files.h"
#include "inherited_lock.h"
#include "model.h"

namespace
{
constexpr uint32_t mu32_PollMs = 5U;
}  // namespace

namespace
{
// Why the wait ran out: the caller's own shared lock on the folder, which
// its calls cannot take over, or someone else's lock.
void m_report_busy(T_EepAccess & ort_Access, const int osn_Folder, const std::string & orc_Name,
                   const std::string & orc_Folder)
{
   if (m_inherited_flock_held(osn_Folder, false))
   {
      m_error(ort_Access, orc_Name,
              "resource busy: the caller's shared lock on its folder " + orc_Folder +
                 " keeps writers out; a script locks the folder with flock -x");
      return;
   }
   m_error(ort_Access, orc_Name, "resource busy: its folder " + orc_Folder + " is locked by another process");
}
}  // namespace

bool m_lock_folder(T_EepAccess & ort_Access, const int osn_Folder, const std::string & orc_Name,
                   const std::string & orc_Folder, const uint32_t ou32_WaitMs)
{
   struct timespec t_Start = {};
   (void)clock_gettime(CLOCK_MONOTONIC, &t_Start);
   bool q_Asked = false;
   for (;;)
   {
      if (flock(osn_Folder, LOCK_EX | LOCK_NB) == 0)
      {
         return true;
      }
      if ((errno != EWOULDBLOCK) && (errno != EINTR))
      {
         m_error(ort_Access, orc_Name, std::string("cannot lock its folder: ") + std::strerror(errno));
         return false;
      }
      // The caller's lock does not go while it waits for this call.
      if (!q_Asked && m_inherited_flock_held(osn_Folder, true))
      {
         return true;
      }
      q_Asked = true;
      if (m_elapsed_ms(t_Start) >= static_cast<int64_t>(ou32_WaitMs))
      {
         m_report_busy(ort_Access, osn_Folder, orc_Name, orc_Folder);
         return false;
      }
      const struct timespec t_Poll = {0, static_cast<long>(mu32_PollMs) * 1000000L};
      (void)nanosleep(&t_Poll, nullptr);
   }
}
