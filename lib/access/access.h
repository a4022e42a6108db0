// The access layer that the programs and the library share: the
// configuration, the guarded list access (locks, write protection, marker)
// and what it says about a failure. It prints nothing itself: its message
// lines go to a sink the program sets.
#ifndef ZEL_EEP_ACCESS_H
#define ZEL_EEP_ACCESS_H

#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "iv_target.h"
#include "ivif_eep_drv.h"
#include "y_rb8_zel_eeprom_data.h"

// Path of the configuration file, fixed when the tool is built.
extern const char gacn_ConfPath[];
// Directory for run-time state that must not outlive a boot, fixed when the
// tool is built; empty: none.
extern const char gacn_RunDir[];

// Size of a configuration value's buffer, terminating NUL included.
constexpr uint32_t gu32_ConfValueSize = 256U;

// Where the access layer's messages go, one whole line each (without its
// line end), with the pointer its owner gave (its own state): the tool
// sets standard output, as its callers expect; another program or a
// library handle its own. Nothing is said while no function is set.
using PR_ToolMessage = void (*)(void * opv_Owner, const char * opcn_Line);
struct T_MessageSink
{
   PR_ToolMessage pr_Line = nullptr;
   void * pv_Owner = nullptr;
};
// Hands the line made of these parts to the sink (cut at 599 characters).
void m_tool_message(const T_MessageSink & orc_Sink, const char * opcn_Part1, const char * opcn_Part2 = "",
                    const char * opcn_Part3 = "", const char * opcn_Part4 = "");
// The tool's names of the lists in messages, indexed by list number.
extern const char * const gapcn_ToolListNames[];

// How the guarded access notes what it could not do: cleared at the start
// of each guarded read or write.
enum class E_AccessFailure : uint8_t
{
   eNONE,
   eFILE,          // the EEPROM file's fault (the target's t_Fault)
   eREAD_BACK,     // reading a written list back failed (the file's fault)
   eDIFFERS,       // a written list read back different
   eNOT_RESTORED,  // the protection could not be restored
   eNOT_LIFTED     // the protection could not be lifted (nothing written)
};
struct T_AccessFailure
{
   E_AccessFailure e_Failure = E_AccessFailure::eNONE;
   uint32_t u32_List = 0U;
   bool q_NotRestored = false;
   bool q_NotLifted = false;
   int sn_CauseErrno = 0;
   bool q_CauseMarker = false;
   char acn_Detail[512] = {};
};

// The instance lock's state: the tool holds one for its run, a library
// handle its own. The gate and the turn are one byte each of the EEPROM
// file as an open-file-description lock, or where the kernel cannot take
// one a flock on a run-time file of the EEPROM's (sn_RunFile once used).
struct T_SideLock
{
   off_t x_Byte;
   const char * pcn_Suffix;
   int sn_RunFile;
};
struct T_InstanceLock
{
   char acn_Path[gu32_ConfValueSize] = {};
   bool q_Exclusive = false;
   bool q_Tried = false;
   // Under a lock this process holds on the EEPROM itself (the library's
   // zel_eep_lock): only the turn is taken, as a script's calls take it.
   bool q_CallerLock = false;
   // This process holds the exclusive turn itself already (a zel_eep_lock
   // inside a script's lock): nothing more is taken.
   bool q_Covered = false;
   // A library handle's own lock (zel_eep_lock): its flock is noted in the
   // process's list the moment it is taken, and dropped from it before it
   // is given up, so that other handles of the process wait for it instead
   // of taking it for their caller's.
   bool q_HandleLock = false;
   bool q_NoRecordLocks = false;
   int sn_LockFile = -1;
   int32_t s32_Result = 0;
   T_SideLock t_Gate = {0, "gate", -1};
   T_SideLock t_Turn = {1, "turn", -1};
};
// What the access layer works on for one EEPROM: the lists' RAM images,
// the file (its path, the descriptor of the access in progress, its
// fault) and the driver that list reads and writes go through, bound to
// the file or to an image in memory; the instance lock, the lock file
// that switches the write protection, what the last guarded access could
// not do, and where its messages go. Its owner (the tool's run, a library handle, the image
// tool) holds it and hands it to every call; it stays where it was made
// (the driver points at its target).
struct T_EepAccess
{
   T_IV_Ram t_Ram = {};
   T_ZelIvTarget t_Target;
   T_IVIF_EepDriver t_Driver;
   T_InstanceLock t_Lock;
   // Lock file path from the configuration ("lock_file").
   char acn_LockFile[gu32_ConfValueSize] = {};
   // Why the last lock word was not taken: the system's reason for a write
   // the switch refused, 0 when the lock file could not even be opened.
   int sn_LockWordErrno = 0;
   // The last guarded read accepted a SYSTEM list with a bad CRC.
   bool q_Recovered = false;
   T_AccessFailure t_Failure;
   // Where its messages go, and the names they give the lists (another
   // program may set its own).
   T_MessageSink t_Messages;
   const char * const * ppcn_ListNames = gapcn_ToolListNames;
   // Where the error lines of the image model working through this access
   // go (model.h's m_error), and the image it works on, which the model's
   // user owns: the tool, which has no model, allocates nothing.
   T_MessageSink t_ModelMessages;
   std::vector<uint8_t> * pc_Image = nullptr;

   T_EepAccess() = default;
   T_EepAccess(const T_EepAccess &) = delete;
   T_EepAccess & operator=(const T_EepAccess &) = delete;
};

// What the last guarded read or write could not do, beyond its result code,
// without the EEPROM file's name: the file's fault (open, transfer,
// read-back, with the list, address and the system's reason), a list read
// back different, a protection that could not be restored. An empty text
// when the result code says it all (busy, a lock file problem reported
// already).
const char * m_eep_failure_detail(T_EepAccess & ort_Access);
// Prints the detail, when there is one, as "error: EEPROM: DETAIL".
void m_print_failure_detail(T_EepAccess & ort_Access);
// The detail, or the result code's text when there is none.
const char * m_eep_failure_text(T_EepAccess & ort_Access, int32_t os32_Result);
// Whether the last guarded write failed at the write protection: it could
// not be lifted or not be restored.
bool m_failure_at_protection(const T_EepAccess & orc_Access);
// Why the write protection could not be lifted or restored, for the
// detail: the switch refused the word (osn_Errno its reason), or, with
// oq_Marker, the marker could not be recorded (osn_Errno why).
void m_protection_cause(T_EepAccess & ort_Access, int osn_Errno, bool oq_Marker);
// The protection that a writer killed while it was lifted left behind (its
// marker present) restored, under the exclusive instance lock, before the
// writer does anything else; says so in one line. 0 when there was nothing
// to restore or it is restored, else the lock's or the switch's result.
int32_t m_restore_left_protection(T_EepAccess & ort_Access);
void m_failure_clear(T_EepAccess & ort_Access);
void m_failure_note(T_EepAccess & ort_Access, E_AccessFailure oe_Failure, uint32_t ou32_List);

// Strips trailing blanks and line ends in place; returns the text past
// leading spaces and tabs.
char * m_str_trim(char * opcn_Text);
// The configuration file read: $ZEL_EEP_CONF when set and not empty, else
// the built-in path.
const char * m_conf_path();
// Copies the value of key into a destination of gu32_ConfValueSize
// characters: 0, or -10 when it is missing, malformed or does not fit
// (said to orc_Sink).
// The file (opcn_Conf, or m_conf_path() when null) must be a regular file
// of at most gu32_ConfMaxBytes; it is opened without blocking.
int32_t m_get_config_entry(const T_MessageSink & orc_Sink, const char * opcn_Key, char * opcn_Destination,
                           const char * opcn_Conf = nullptr);
// Far above any real configuration (two short lines), so that a wrong file
// is refused at once instead of read for ever.
constexpr uint32_t gu32_ConfMaxBytes = 1048576U;

// Gives the lock up and closes its descriptors.
void m_instance_lock_release(T_InstanceLock & ort_Lock);

// Serialises instances of the tool: names the EEPROM file and the lock's
// kind (exclusive for commands that write); the lock itself is taken by the
// first list access and held until the process ends.
void m_instance_lock_setup(T_InstanceLock & ort_Lock, const char * opcn_EepromPath, bool oq_Exclusive);
// 0 once the lock is held (or the file system cannot lock), C_BUSY when
// another instance held it for 5 seconds, C_NOACT when a writer may not
// open the EEPROM file for writing (nothing is taken or created then).
// Waits at most once per set-up. The lock is taken on a descriptor of the
// file the path names once the lock is held (a file renamed over the path
// while this waited is locked instead). A file that cannot be opened is
// noted as the target's fault.
int32_t m_instance_lock(T_InstanceLock & ort_Lock, T_ZelIvTarget & ort_Target);
// The same where nobody reports the open's fault.
int32_t m_instance_lock(T_InstanceLock & ort_Lock);
// The descriptor the lock holds its lock through, -1 when it holds
// none (not taken, not opened, or covered by the caller's lock) or, for a
// write, holds one open for reading only (a reader's).
int m_instance_lock_file(const T_InstanceLock & orc_Lock, bool oq_Write);

// List access as the commands use it: reads accept a SYSTEM list with a bad
// CRC when its content is plausible; writes lift and restore the EEPROM's
// write protection around the list write.
// Every access moves its chunks through one descriptor of the EEPROM file:
// the instance lock's, or where that holds none, one opened for the access.
int32_t m_eep_read_list(T_EepAccess & ort_Access, uint32_t ou32_List);
// The same without the SYSTEM tolerance: the list's result as read.
int32_t m_eep_read_list_exact(T_EepAccess & ort_Access, uint32_t ou32_List);
int32_t m_eep_write_list(T_EepAccess & ort_Access, uint32_t ou32_List);
// Writes the lists in the order given (from their RAM images) under one
// lift and restore of the protection and reads each back; stops at the
// first that fails. SYSTEM is written sealed: its device type's first byte
// fails the plausibility test until the list is whole. No list and no
// marker of a killed writer: nothing is touched.
int32_t m_eep_write_lists(T_EepAccess & ort_Access, const uint32_t * opu32_Lists, uint32_t ou32_Count);
// The byte a sealed SYSTEM write opens first and closes last: the device
// type's first, which the plausibility test checks, and a value that fails
// that test.
constexpr uint16_t gu16_SystemSealIndex = 4U;
constexpr uint8_t gu8_SystemSealOpen = 0x00U;
int32_t m_write_lock_file(T_EepAccess & ort_Access, const char * opcn_Word);

// Parses a value to write: like strtol in base 0 (decimal, 0x hexadecimal,
// 0 octal; no binary prefix), clamped to the signed 32-bit range and taken
// as unsigned. The empty text is 0; false when it is not a number.
bool m_parse_value(const char * opcn_Text, uint32_t & oru32_Value);

// Two decimal digits, high nibble first; the digits are not checked.
inline uint32_t m_bcd(const uint8_t ou8_Byte)
{
   return ((static_cast<uint32_t>(ou8_Byte) >> 4U) * 10U) + (static_cast<uint32_t>(ou8_Byte) & 0x0FU);
}

// The SYSTEM content looks like production data: device type "Y_RB8..." and
// a raw year byte in first..first+span.
bool m_system_is_plausible(const T_IV_Ram & orc_Ram, uint8_t ou8_FirstYear, uint8_t ou8_YearSpan);

#endif
