// The marker that says the EEPROM's write protection may have been left
// lifted: set before "vmkd", cleared once "lock" was accepted. A writer
// killed in between leaves it behind, and the next writer then restores the
// protection although the lock file reads "unlocked". It lives in the
// run-time directory, which the system clears at boot (when the switch is
// back to its power-on state).
#ifndef ZEL_EEP_PROTECTION_MARKER_H
#define ZEL_EEP_PROTECTION_MARKER_H

#include <cstdint>

#include "run_files.h"

constexpr uint32_t gu32_MarkerPathSize = gu32_RunFilePathSize;

// The marker's path for this lock file; false when the lock file cannot be
// found, there is no run-time directory or the path does not fit.
bool m_marker_path(const char * opcn_LockFile, char (&oracn_Path)[gu32_MarkerPathSize]);

// The other three are best effort: a run-time directory that is missing or
// read-only costs the recovery, never the write.
void m_marker_set(const char * opcn_LockFile);
void m_marker_clear(const char * opcn_LockFile);
// True when a marker for this lock file is present.
bool m_marker_present(const char * opcn_LockFile);

#endif
