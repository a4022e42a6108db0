// Serves a device as a mounted directory holding "eeprom" and "lock".
#ifndef ZEL_SIM_FUSE_H
#define ZEL_SIM_FUSE_H

#include <string>

#include "sim_device.h"
#include "sim_files.h"

namespace zel_sim
{
struct Mount
{
   std::string mountpoint;  // from the root
   std::string image;       // the mount's source, by which it is found
   bool daemon = false;     // serve in the background once mounted
   bool read_only = false;  // mounted read-only
   int claim_fd = -1;       // the mountpoint's claim, closed once mounted (or not)
};

// Mounts the device, its files with the modes and owners files keeps, and
// answers calls until SIGINT, SIGTERM, SIGHUP or an unmount, then
// unmounts. Closes mount.claim_fd once the mount is made or has failed.
// Returns the exit status: 0, or 1 after printing why the device could not
// be mounted or served. As a daemon the calling process exits 0 once the
// device is mounted and a child serves it.
int serve(Device & device, Files & files, const Mount & mount);
}  // namespace zel_sim

#endif
