// Binds the EEPROM interface layer to this controller: the EEPROM is a file
// the kernel exposes, the checksum is the table-driven CRC-16.
//
// Everything about the file is in a T_ZelIvTarget its owner holds (the
// tool's run, a library handle): the path, the descriptor of the access in
// progress and what went wrong last. The driver's transfer callbacks get
// the target as their context and move every chunk of an access through
// that one descriptor, which the access opened once and locked (see
// instance_lock): a file renamed over the path meanwhile is never written
// in part.
#ifndef IV_TARGET_H
#define IV_TARGET_H

#include <cstdint>

#include "ivif_eep_drv.h"

// What went wrong last with the EEPROM file, so that a caller can say it.
enum class E_ZelIvStep : uint8_t
{
   eNONE,
   eOPEN_READ,   // opening for reading (start-up or an access)
   eOPEN_WRITE,  // opening for writing
   eREAD,        // a chunk's transfer
   eWRITE
};
// Reasons besides errno values.
constexpr int32_t ZEL_IV_SHORT = -1;       // fewer bytes moved than asked: the file ends there
constexpr int32_t ZEL_IV_WRONG_KIND = -2;  // neither a regular file nor a character device
struct T_ZelIvFault
{
   E_ZelIvStep e_Step;
   uint32_t u32_Address;  // the chunk's first byte (transfers only)
   int32_t s32_Reason;    // errno, or one of the reasons above
};

constexpr uint32_t gu32_ZelIvPathSize = 256U;

struct T_ZelIvTarget
{
   char acn_Path[gu32_ZelIvPathSize] = {};
   // The descriptor every chunk of the access in progress goes through;
   // -1 between accesses. Its opener closes it.
   int sn_File = -1;
   T_ZelIvFault t_Fault = {E_ZelIvStep::eNONE, 0U, 0};
};

// Checks that the EEPROM file can be opened for reading and is a regular
// file or a character device (what the kernel exposes an EEPROM as),
// remembers its path in the target and registers the file callbacks (with
// the target as their context), the CRC routine and the converter of this
// CPU's byte order in the driver. 0, or -10 when the file cannot be used
// (nothing registered or remembered then; the target's fault says why).
int32_t zel_iv_init(T_ZelIvTarget & ort_Target, T_IVIF_EepDriver & ort_Driver, const char * opcn_Path);

// The check of zel_iv_init alone: 0, or -10 with the fault noted.
int32_t zel_iv_check(T_ZelIvTarget & ort_Target, const char * opcn_Path);

// A write must not grow the EEPROM file: -8 when it is a regular file
// shorter than end (a wrong path, not the device), a directory or gone,
// else 0. Devices that report no size are not judged.
int32_t zel_iv_check_size(T_ZelIvTarget & ort_Target, uint32_t ou32_End);

// Opens an EEPROM file for reading, or for reading and writing, without
// blocking and close-on-exec: the descriptor, or -1 with the fault noted.
int zel_iv_open(T_ZelIvTarget & ort_Target, const char * opcn_Path, bool oq_Write);

// A descriptor just opened, moved above standard input, output and error
// when one of them was closed and the open took its number: a program's
// later open of its standard streams must not find the tool's or the
// library's file there. -1 stays -1; a failed move closes it and gives -1.
int zel_iv_above_std(int osn_File);

// Transfer callbacks (opv_Context: the T_ZelIvTarget), never blocking;
// reads need only read access. A chunk counts only when every byte was
// moved and, for a write, a close of the file's descriptor reported no
// error (a device may refuse a write only there); otherwise -8, with the
// fault noted. Without an access in progress nothing is moved.
int32_t m_eep_drv_read(void * opv_Context, uint32_t ou32_Address, uint32_t ou32_Length, uint8_t * opu8_Buffer);
int32_t m_eep_drv_write(void * opv_Context, uint32_t ou32_Address, uint32_t ou32_Length, const uint8_t * opu8_Buffer);
int32_t m_eep_calc_crc(uint32_t ou32_Length, const uint8_t * opu8_Data, uint16_t * opu16_Crc);

void zel_iv_clear_fault(T_ZelIvTarget & ort_Target);
// The reason as text: the system's for an errno value.
const char * zel_iv_reason_text(int32_t os32_Reason);

#endif
