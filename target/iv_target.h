// Binds the EEPROM interface layer to this controller: the EEPROM is a file
// the kernel exposes, the checksum is the table-driven CRC-16.
#ifndef IV_TARGET_H
#define IV_TARGET_H

#include <cstdint>

// Checks that the EEPROM file can be opened for reading and is a regular
// file or a character device (what the kernel exposes an EEPROM as),
// remembers its path and registers the file callbacks, the CRC routine and
// the converter of this CPU's byte order. 0, or -10 when the file cannot be
// used (nothing registered then; zel_iv_last_fault says why).
int32_t zel_iv_init(const char * opcn_Path);

// The check of zel_iv_init alone: 0, or -10 with the fault noted.
int32_t zel_iv_check(const char * opcn_Path);

// The path zel_iv_init remembered.
const char * zel_iv_path();

// A write must not grow the EEPROM file: -8 when it is a regular file
// shorter than end (a wrong path, not the device), a directory or gone,
// else 0. Devices that report no size are not judged.
int32_t zel_iv_check_size(uint32_t ou32_End);

// Opens an EEPROM file for reading, or for reading and writing, without
// blocking and close-on-exec: the descriptor, or -1 with the fault noted.
int zel_iv_open(const char * opcn_Path, bool oq_Write);

// A descriptor just opened, moved above standard input, output and error
// when one of them was closed and the open took its number: a program's
// later open of its standard streams must not find the tool's or the
// library's file there. -1 stays -1; a failed move closes it and gives -1.
int zel_iv_above_std(int osn_File);

// Transfer callbacks: one open, transfer and close per chunk, never
// blocking; reads need only read access. A chunk counts only when every
// byte was moved and, for a write, the file closed cleanly; otherwise -8,
// with the fault noted.
int32_t m_eep_drv_read(uint32_t ou32_Address, uint32_t ou32_Length, uint8_t * opu8_Buffer);
int32_t m_eep_drv_write(uint32_t ou32_Address, uint32_t ou32_Length, const uint8_t * opu8_Buffer);
int32_t m_eep_calc_crc(uint32_t ou32_Length, const uint8_t * opu8_Data, uint16_t * opu16_Crc);

// What went wrong last with the EEPROM file, so that a caller can say it.
enum class E_ZelIvStep : uint8_t
{
   eNONE,
   eOPEN_READ,   // opening for reading (start-up or a chunk)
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
T_ZelIvFault zel_iv_last_fault();
void zel_iv_clear_fault();
// The reason as text: the system's for an errno value.
const char * zel_iv_reason_text(int32_t os32_Reason);

#endif
