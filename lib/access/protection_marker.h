// The marker that says the EEPROM's write protection may have been left
// lifted: recorded before "vmkd" (no lift without it), cleared once "lock"
// was accepted or "vmkd" refused. A writer killed in between leaves it
// behind, and the next writer then restores the protection, before
// anything else it does, although the lock file reads "unlocked". It lives
// in the run-time directory, which the system clears at boot (when the
// switch is back to its power-on state).
#ifndef ZEL_EEP_PROTECTION_MARKER_H
#define ZEL_EEP_PROTECTION_MARKER_H

#include <cstdint>

#include "run_files.h"

constexpr uint32_t gu32_MarkerPathSize = gu32_RunFilePathSize;

// The marker's path for this lock file; false when the lock file cannot be
// found, there is no run-time directory or the path does not fit.
bool m_marker_path(const char * opcn_LockFile, char (&oracn_Path)[gu32_MarkerPathSize]);

// Records the marker: 0, or the system's error number when it could not be
// recorded whole (EDESTADDRREQ: no run-time directory). The protection is
// never lifted without it.
int m_marker_set(const char * opcn_LockFile);
// Best effort: a marker left behind only costs a relock.
void m_marker_clear(const char * opcn_LockFile);
// True when a marker for this lock file, on the device it was made for, is
// present.
bool m_marker_present(const char * opcn_LockFile);

#endif
