// The parts of replacing an image file (image_write.cpp): which name may be
// written, the folder lock that writers and scripts share, and the
// attributes the new file takes over from the old one.
#ifndef ZEL_IMAGE_FILES_H
#define ZEL_IMAGE_FILES_H

#include <cstdint>
#include <string>

#include "access.h"

// The folder part of a path ("." for a bare name) and the last part.
std::string m_folder_of(const std::string & orc_Path);
std::string m_base_of(const std::string & orc_Path);

// The file orc_Name leads to through symbolic links (the last may dangle:
// create makes its target). Refuses, after reporting, a name that reaches
// one of the process's descriptors: through a descriptor's link in /proc
// (/dev/stdout, /dev/fd/N, /proc/PID/fd/N) or as the very file standard
// input, output or error is.
bool m_resolve_target(T_EepAccess & ort_Access, const std::string & orc_Name, std::string & orc_File);

// The exclusive flock on the folder open as osn_Folder, which every create,
// set and read of an image file in it takes, and which a script takes to
// make several calls one unit: a call that inherited the holding
// descriptor from its caller goes on under the caller's lock. Waits at
// most ou32_WaitMs; false after reporting, naming orc_Folder's lock.
bool m_lock_folder(T_EepAccess & ort_Access, int osn_Folder, const std::string & orc_Name,
                   const std::string & orc_Folder, uint32_t ou32_WaitMs);

// The old file's owner and group on the new one; false with errno when the
// caller may not give them.
bool m_take_owner(int osn_New, int osn_Old);
// The old file's mode, then its extended attributes, access ACL included;
// attributes the new file got that the old one lacks (from a folder's
// default ACL) are removed. False with errno; opc_Failed names what failed.
bool m_take_mode_and_attributes(int osn_New, int osn_Old, std::string & orc_Failed);

#endif
