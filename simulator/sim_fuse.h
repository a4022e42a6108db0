// Serves a device as a mounted directory holding "eeprom" and "lock".
#ifndef ZEL_SIM_FUSE_H
#define ZEL_SIM_FUSE_H

#include <string>

#include "sim_device.h"

namespace zel_sim
{
// Mounts the device at mountpoint and answers calls until SIGINT, SIGTERM,
// SIGHUP or an unmount, then unmounts. Returns the exit status: 0, or 1
// after printing why the device could not be mounted or served.
int serve(Device & device, const std::string & mountpoint);
}  // namespace zel_sim

#endif
