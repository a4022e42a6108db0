// Serves a device as a mounted directory holding "eeprom" and "lock".
#ifndef ZEL_SIM_FUSE_H
#define ZEL_SIM_FUSE_H

#include <string>

#include "sim_device.h"

namespace zel_sim
{
struct Mount
{
   std::string mountpoint;  // from the root
   std::string image;       // the mount's source, by which it is found
   bool daemon = false;     // serve in the background once mounted
};

// Mounts the device and answers calls until SIGINT, SIGTERM, SIGHUP or an
// unmount, then unmounts. Returns the exit status: 0, or 1 after printing
// why the device could not be mounted or served. As a daemon the calling
// process exits 0 once the device is mounted and a child serves it.
int serve(Device & device, const Mount & mount);
}  // namespace zel_sim

#endif
