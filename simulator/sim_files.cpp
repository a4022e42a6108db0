/*
 * Keeps the mode, owner and change time of the directory, the EEPROM file and the lock file under
 * one mutex. Each starts stamped with the start time, and chmod and chown overwrite the values and
 * stamp a new change time.
 */
#include "sim_files.h"

namespace zel_sim
{
namespace
{
struct timespec now()
{
   struct timespec time = {};
   (void)clock_gettime(CLOCK_REALTIME, &time);
   return time;
}

size_t index_of(Node node)
{
   return static_cast<size_t>(node);
}
}  // namespace

// m_started is declared before m_nodes, so it is set before they copy it. The array order must
// follow kRoot, kEeprom, kLock, because index_of casts the enum; kNone has no entry and must be
// filtered out by callers.
Files::Files(const SimOptions & options, uid_t owner, gid_t group)
    : m_started(now()), m_nodes{{0755, owner, group, m_started},
                                {options.read_only ? mode_t{0444} : mode_t{0600}, owner, group, m_started},
                                {0644, owner, group, m_started}}
{
}

NodeStatus Files::status(Node node) const
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   return m_nodes[index_of(node)];
}

void Files::change_mode(Node node, mode_t mode)
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   NodeStatus & kept = m_nodes[index_of(node)];
   // Type bits are dropped here; getattr adds S_IFDIR or S_IFREG itself.
   kept.mode = mode & 07777;
   kept.changed = now();
}

void Files::change_owner(Node node, uid_t uid, gid_t gid)
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   NodeStatus & kept = m_nodes[index_of(node)];
   if (uid != static_cast<uid_t>(-1))
   {
      kept.uid = uid;
   }
   if (gid != static_cast<gid_t>(-1))
   {
      kept.gid = gid;
   }
   kept.changed = now();
}
}  // namespace zel_sim
