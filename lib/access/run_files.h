// Files in the run-time directory that belong to one file of the system
// (the EEPROM or its lock file). They are named by that file's device and
// inode, not by how its path is spelled: two spellings of one file share
// them, and two files never do.
#ifndef ZEL_EEP_RUN_FILES_H
#define ZEL_EEP_RUN_FILES_H

#include <cstdint>

constexpr uint32_t gu32_RunFilePathSize = 512U;

struct T_FileKey
{
   uint64_t u64_Device;
   uint64_t u64_Inode;
};

// The key of the file a path names (links followed), or of an open file;
// false when it cannot be found.
bool m_file_key(const char * opcn_Path, T_FileKey & ort_Key);
bool m_file_key(int osn_File, T_FileKey & ort_Key);

// A number in hexadecimal (lower case, no leading zeros) written at
// opcn_At, which has room for 16 digits; the end of the digits, not
// terminated. Every writer and every marker spells numbers so.
char * m_hex_digits(uint64_t ou64_Value, char * opcn_At);

// "<device>.<inode>" in hexadecimal, as names and markers hold it.
constexpr uint32_t gu32_FileKeyTextSize = 40U;
void m_file_key_text(const T_FileKey & ort_Key, char (&oracn_Text)[gu32_FileKeyTextSize]);

// <run dir>/zel_eep.<key text>.<suffix>; false when there is no run-time
// directory or the path does not fit.
bool m_run_file_path(const T_FileKey & ort_Key, const char * opcn_Suffix, char (&oracn_Path)[gu32_RunFilePathSize]);

// Opens a run-time file with these flags, never following a link and never
// blocking (a FIFO planted there): -1 unless it is a regular file.
int m_run_file_open(const char * opcn_Path, int osn_Flags);

#endif
