/*
 * Moves EEPROM bytes through a driver record's read and write callbacks in chunks of at most
 * IVIF_EEP_CHUNK_SIZE, runs its CRC callback and converts values between the CPU's byte order and
 * the stored order. IVIF_eep_drv_init fills the callbacks, context and converter that every later
 * call reads, and IVIF_eep_ssv_init adds an optional trigger run after each chunk.
 */
#include "ivif_eep_drv.h"

#include <cstring>

#include "zel_types.h"

namespace
{
// Swaps the bytes of a value of 1, 2, 4 or 8 bytes. The value is read whole
// before the destination is written, so both may be the same object.
int32_t m_swap_by_size(const uint32_t ou32_Size, const void * const opv_Source, void * const opv_Destination)
{
   // A private copy of the value, so that source and destination may overlap; 8 bytes covers the
   // largest size allowed.
   uint8_t au8_Value[8];

   if ((ou32_Size != 1U) && (ou32_Size != 2U) && (ou32_Size != 4U) && (ou32_Size != 8U))
   {
      return C_CONFIG;
   }
   std::memcpy(au8_Value, opv_Source, ou32_Size);
   uint8_t * const pu8_Destination = static_cast<uint8_t *>(opv_Destination);
   for (uint32_t u32_Byte = 0U; u32_Byte < ou32_Size; ++u32_Byte)
   {
      // Bytes 01 02 03 04 come out as 04 03 02 01: destination byte 0 takes copy byte 3.
      pu8_Destination[u32_Byte] = au8_Value[ou32_Size - 1U - u32_Byte];
   }
   return C_NO_ERR;
}

// Converter for a big-endian CPU. Integer-like types (1 to 6, 8, 12, 13) are
// swapped by size; text and raw types (7, 9, 10, 11, 14 to 19) are stored as
// they stand; 0 and codes above 19 are invalid.
int32_t m_fix_endianess(const uint8_t ou8_Type, const uint32_t ou32_Size, const void * const opv_Source,
                        void * const opv_Destination)
{
   if ((ou8_Type > 19U) || (ou8_Type == 0U))
   {
      return C_CONFIG;
   }
   // C_NOACT tells the caller to use the source bytes unchanged; the destination is not written.
   if ((ou8_Type == 7U) || (ou8_Type == 9U) || (ou8_Type == 10U) || (ou8_Type == 11U) || (ou8_Type >= 14U))
   {
      return C_NOACT;
   }
   return m_swap_by_size(ou32_Size, opv_Source, opv_Destination);
}

// Converter for a little-endian CPU: the stored order is the CPU's order.
int32_t m_fix_endianess_empty(const uint8_t ou8_Type, const uint32_t ou32_Size, const void * const opv_Source,
                              void * const opv_Destination)
{
   (void)ou8_Type;
   (void)ou32_Size;
   (void)opv_Source;
   (void)opv_Destination;
   return C_NOACT;
}

// Runs one transfer in chunks of at most IVIF_EEP_CHUNK_SIZE bytes. A
// transfer of zero bytes makes no call and fails.
template <typename Callback, typename Buffer>
int32_t m_transfer(const T_IVIF_EepDriver & orc_Driver, const Callback opr_Callback, const uint32_t ou32_Address,
                   const uint32_t ou32_Length, Buffer * const opu8_Buffer)
{
   int32_t s32_Return = C_NOACT;

   // With a length of zero the loop never runs, so no callback is called and the C_NOACT set above
   // is returned.
   for (uint32_t u32_Offset = 0U; (ou32_Address + u32_Offset) < (ou32_Address + ou32_Length);
        u32_Offset += IVIF_EEP_CHUNK_SIZE)
   {
      // Checked inside the loop, so a null callback with a length of zero still returns C_NOACT
      // without a call.
      if (opr_Callback == nullptr)
      {
         return C_NOACT;
      }
      const uint32_t u32_Remaining = ou32_Length - u32_Offset;
      // A length of 70 gives chunks of 32, 32 and 6 bytes at offsets 0, 32 and 64.
      const uint32_t u32_Chunk = (u32_Remaining < IVIF_EEP_CHUNK_SIZE) ? u32_Remaining : IVIF_EEP_CHUNK_SIZE;
      // The buffer advances by the same offset as the address, so buffer byte i always goes to or
      // from address plus i.
      s32_Return = opr_Callback(orc_Driver.pv_Context, ou32_Address + u32_Offset, u32_Chunk, opu8_Buffer + u32_Offset);
      if (s32_Return != C_NO_ERR)
      {
         // The first failing chunk ends the transfer; the chunks already moved stay moved, and
         // every callback error becomes C_NOACT.
         return C_NOACT;
      }
      // Runs only after a chunk that succeeded, and only when IVIF_eep_ssv_init stored a trigger.
      if (orc_Driver.pr_SsvTrigger != nullptr)
      {
         orc_Driver.pr_SsvTrigger(orc_Driver.u16_SsvTriggerType);
      }
   }
   return (s32_Return == C_NO_ERR) ? C_NO_ERR : C_NOACT;
}
}  // namespace

int32_t IVIF_eep_drv_init(T_IVIF_EepDriver & ort_Driver, const PR_IVIF_EepRead opr_Read,
                          const PR_IVIF_EepWrite opr_Write, const PR_IVIF_EepCalcCrc opr_CalcCrc,
                          void * const opv_Context, const uint8_t ou8_CpuByteOrder)
{
   ort_Driver.pr_Read = opr_Read;
   ort_Driver.pr_Write = opr_Write;
   ort_Driver.pr_CalcCrc = opr_CalcCrc;
   ort_Driver.pv_Context = opv_Context;
   if (ou8_CpuByteOrder == IVIF_EEP_CPU_LITTLE_ENDIAN)
   {
      ort_Driver.pr_FixEndianess = &m_fix_endianess_empty;
      return C_NO_ERR;
   }
   if (ou8_CpuByteOrder == IVIF_EEP_CPU_BIG_ENDIAN)
   {
      ort_Driver.pr_FixEndianess = &m_fix_endianess;
      return C_NO_ERR;
   }
   // With an unknown order the callbacks stay stored and values pass unconverted, but the caller
   // gets C_CONFIG.
   ort_Driver.pr_FixEndianess = &m_fix_endianess_empty;
   return C_CONFIG;
}

int32_t IVIF_eep_ssv_init(T_IVIF_EepDriver & ort_Driver, const PR_IVIF_SsvTrigger opr_Trigger,
                          const uint16_t ou16_TriggerType)
{
   ort_Driver.pr_SsvTrigger = opr_Trigger;
   ort_Driver.u16_SsvTriggerType = ou16_TriggerType;
   return C_NO_ERR;
}

int32_t IVIF_eep_drv_read(const T_IVIF_EepDriver & orc_Driver, const uint32_t ou32_Address, const uint32_t ou32_Length,
                          uint8_t * const opu8_Buffer)
{
   return m_transfer(orc_Driver, orc_Driver.pr_Read, ou32_Address, ou32_Length, opu8_Buffer);
}

int32_t IVIF_eep_drv_write(const T_IVIF_EepDriver & orc_Driver, const uint32_t ou32_Address, const uint32_t ou32_Length,
                           const uint8_t * const opu8_Buffer)
{
   return m_transfer(orc_Driver, orc_Driver.pr_Write, ou32_Address, ou32_Length, opu8_Buffer);
}

int32_t IVIF_eep_calc_crc(const T_IVIF_EepDriver & orc_Driver, const uint32_t ou32_Length,
                          const uint8_t * const opu8_Data, uint16_t * const opu16_Crc)
{
   // A missing CRC callback and a failing one both give C_NOACT; the register behind opu16_Crc
   // belongs to the caller and carries the CRC from one step to the next.
   if ((orc_Driver.pr_CalcCrc == nullptr) || (orc_Driver.pr_CalcCrc(ou32_Length, opu8_Data, opu16_Crc) != C_NO_ERR))
   {
      return C_NOACT;
   }
   return C_NO_ERR;
}

int32_t IVIF_eep_fix_endianess(const T_IVIF_EepDriver & orc_Driver, const uint8_t ou8_Type, const uint32_t ou32_Size,
                               const void * const opv_Source, void * const opv_Destination)
{
   // A record that IVIF_eep_drv_init never filled has no converter, so callers use the source
   // bytes as they are.
   if (orc_Driver.pr_FixEndianess == nullptr)
   {
      return C_NOACT;
   }
   return orc_Driver.pr_FixEndianess(ou8_Type, ou32_Size, opv_Source, opv_Destination);
}
