// What the kernel keeps about the device's directory and its two files
// besides their content: mode, owner and the time of the last change to
// either. chmod and chown change them for as long as the device is mounted,
// as they do on the controller until the driver is loaded again; the
// kernel checks every access against them.
#ifndef ZEL_SIM_FILES_H
#define ZEL_SIM_FILES_H

#include <ctime>
#include <mutex>
#include <sys/types.h>

#include "sim_options.h"

namespace zel_sim
{
enum class Node
{
   kRoot,
   kEeprom,
   kLock,
   kNone  // no such file
};

struct NodeStatus
{
   mode_t mode;  // permission bits only
   uid_t uid;
   gid_t gid;
   struct timespec changed;
};

class Files
{
 public:
   // Owned by owner and group. The EEPROM file as the driver creates it:
   // 0600, or 0444 when read-only; the lock file 0644, the directory 0755.
   Files(const SimOptions & options, uid_t owner, gid_t group);

   NodeStatus status(Node node) const;
   // The permission bits of mode; the kernel has checked that the caller may.
   void change_mode(Node node, mode_t mode);
   // An id of -1 stays as it is.
   void change_owner(Node node, uid_t uid, gid_t gid);
   struct timespec started() const
   {
      return m_started;
   }

 private:
   mutable std::mutex m_mutex;  // FUSE's worker threads call in at once
   struct timespec m_started;
   NodeStatus m_nodes[3];
};
}  // namespace zel_sim

#endif
