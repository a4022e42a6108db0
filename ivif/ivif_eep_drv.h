// Lower half of the EEPROM interface layer: the callbacks that carry all
// EEPROM traffic, chunked transfers, checksum steps and byte-order conversion
// between the CPU and the little-endian EEPROM content. All of it is in a
// driver record its owner holds (the file of a run or a handle, an image
// in memory): every call names the driver it works through.
#ifndef IVIF_EEP_DRV_H
#define IVIF_EEP_DRV_H

#include <cstdint>

// The transfers get the driver's context: what they move bytes in and out of.
using PR_IVIF_EepRead = int32_t (*)(void * opv_Context, uint32_t ou32_Address, uint32_t ou32_Length,
                                    uint8_t * opu8_Buffer);
using PR_IVIF_EepWrite = int32_t (*)(void * opv_Context, uint32_t ou32_Address, uint32_t ou32_Length,
                                     const uint8_t * opu8_Buffer);
using PR_IVIF_EepCalcCrc = int32_t (*)(uint32_t ou32_Length, const uint8_t * opu8_Data, uint16_t * opu16_Crc);
using PR_IVIF_SsvTrigger = void (*)(uint16_t ou16_TriggerType);
using PR_IVIF_FixEndianess = int32_t (*)(uint8_t ou8_Type, uint32_t ou32_Size, const void * opv_Source,
                                         void * opv_Destination);

// The callbacks, what they work on and the converter: set by
// IVIF_eep_drv_init; a record all null transfers nothing.
struct T_IVIF_EepDriver
{
   PR_IVIF_EepRead pr_Read = nullptr;
   PR_IVIF_EepWrite pr_Write = nullptr;
   PR_IVIF_EepCalcCrc pr_CalcCrc = nullptr;
   void * pv_Context = nullptr;
   PR_IVIF_FixEndianess pr_FixEndianess = nullptr;
   PR_IVIF_SsvTrigger pr_SsvTrigger = nullptr;
   uint16_t u16_SsvTriggerType = 0U;
};

// Byte order of the CPU the tool runs on.
constexpr uint8_t IVIF_EEP_CPU_LITTLE_ENDIAN = 1U;
constexpr uint8_t IVIF_EEP_CPU_BIG_ENDIAN = 2U;

// Largest byte run handed to a transfer callback at once.
constexpr uint32_t IVIF_EEP_CHUNK_SIZE = 32U;

// Stores the callbacks and their context in the driver and selects the
// converter; -10 for an unknown mode (the callbacks stay stored, nothing
// is converted). The trigger is left as it is.
int32_t IVIF_eep_drv_init(T_IVIF_EepDriver & ort_Driver, PR_IVIF_EepRead opr_Read, PR_IVIF_EepWrite opr_Write,
                          PR_IVIF_EepCalcCrc opr_CalcCrc, void * opv_Context, uint8_t ou8_CpuByteOrder);
// Optional trigger run after every chunk; null switches it off.
int32_t IVIF_eep_ssv_init(T_IVIF_EepDriver & ort_Driver, PR_IVIF_SsvTrigger opr_Trigger, uint16_t ou16_TriggerType);

// Chunked transfers: 0 when every chunk was transferred, else -8.
int32_t IVIF_eep_drv_read(const T_IVIF_EepDriver & orc_Driver, uint32_t ou32_Address, uint32_t ou32_Length,
                          uint8_t * opu8_Buffer);
int32_t IVIF_eep_drv_write(const T_IVIF_EepDriver & orc_Driver, uint32_t ou32_Address, uint32_t ou32_Length,
                           const uint8_t * opu8_Buffer);

// One checksum step; the register carries the CRC across calls. 0 or -8.
int32_t IVIF_eep_calc_crc(const T_IVIF_EepDriver & orc_Driver, uint32_t ou32_Length, const uint8_t * opu8_Data,
                          uint16_t * opu16_Crc);

// Converts one value between CPU and EEPROM byte order; 0 when the
// destination holds the converted value, otherwise the source bytes are
// to be used as they are. Source and destination may be the same object.
int32_t IVIF_eep_fix_endianess(const T_IVIF_EepDriver & orc_Driver, uint8_t ou8_Type, uint32_t ou32_Size,
                               const void * opv_Source, void * opv_Destination);

#endif
