#include "ivif_eep.h"

#include <algorithm>
#include <cstring>

#include "ivif_eep_drv.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
// The variable list of an EEPROM list, or null for any other row.
const T_IV_VarListEntry * m_eeprom_list(const uint32_t ou32_List)
{
   if ((ou32_List > IV_LIST_COUNT) || (gat_IV_DataLists[ou32_List].u8_Medium != IV_MEDIUM_EEPROM))
   {
      return nullptr;
   }
   return gat_IV_DataLists[ou32_List].pt_VarList;
}

bool m_has_crc(const T_IV_VarListEntry * const opt_List)
{
   return opt_List[0].u8_Type == IV_TYPE_CRC;
}

// The bytes a RAM value is stored as: from the scratch buffer when the
// converter converted them, otherwise the RAM bytes as they stand.
const uint8_t * m_stored_bytes(const T_IVIF_EepDriver & orc_Driver, const uint8_t ou8_Type, const uint32_t ou32_Size,
                               const void * const opv_Ram, uint8_t (&orau8_Scratch)[8])
{
   if (IVIF_eep_fix_endianess(orc_Driver, ou8_Type, ou32_Size, opv_Ram, orau8_Scratch) == C_NO_ERR)
   {
      return orau8_Scratch;
   }
   return static_cast<const uint8_t *>(opv_Ram);
}

// Stores one RAM value in EEPROM byte order.
int32_t m_write_converted(const T_IVIF_EepDriver & orc_Driver, const uint8_t ou8_Type, const uint32_t ou32_Address,
                          const uint32_t ou32_Size, const void * const opv_Ram)
{
   uint8_t au8_Scratch[8];
   return IVIF_eep_drv_write(orc_Driver, ou32_Address, ou32_Size,
                             m_stored_bytes(orc_Driver, ou8_Type, ou32_Size, opv_Ram, au8_Scratch));
}

// Reads one descriptor: the CRC word into the stored CRC, a variable into its
// RAM image. The running CRC (when given) covers the bytes as stored, before
// conversion. Converts even when the transfer failed; returns its result.
int32_t m_read_descriptor(const T_IVIF_EepDriver & orc_Driver, T_IV_Ram & ort_Ram, const T_IV_VarListEntry & orc_Var,
                          uint16_t * const opu16_Crc, uint16_t & oru16_StoredCrc)
{
   if (orc_Var.u8_Type == IV_TYPE_CRC)
   {
      const int32_t s32_Return =
         IVIF_eep_drv_read(orc_Driver, orc_Var.u32_Address, 2U, reinterpret_cast<uint8_t *>(&oru16_StoredCrc));
      (void)IVIF_eep_fix_endianess(orc_Driver, IV_TYPE_UINT16, 2U, &oru16_StoredCrc, &oru16_StoredCrc);
      return s32_Return;
   }
   uint8_t * const pu8_Ram = IV_ram_of(ort_Ram, orc_Var);
   const int32_t s32_Return = IVIF_eep_drv_read(orc_Driver, orc_Var.u32_Address, orc_Var.u32_Size, pu8_Ram);
   if (opu16_Crc != nullptr)
   {
      (void)IVIF_eep_calc_crc(orc_Driver, orc_Var.u32_Size, pu8_Ram, opu16_Crc);
   }
   (void)IVIF_eep_fix_endianess(orc_Driver, orc_Var.u8_Type, orc_Var.u32_Size, pu8_Ram, pu8_Ram);
   return s32_Return;
}

// The CRC word over what writing the list's RAM images stores.
uint16_t m_crc_of_ram(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const T_IV_VarListEntry * opt_Var)
{
   uint16_t u16_Crc = 0U;
   for (; opt_Var->u8_Type != IV_TYPE_END; ++opt_Var)
   {
      if (opt_Var->u8_Type != IV_TYPE_CRC)
      {
         uint8_t au8_Scratch[8];
         (void)IVIF_eep_calc_crc(
            orc_Driver, opt_Var->u32_Size,
            m_stored_bytes(orc_Driver, opt_Var->u8_Type, opt_Var->u32_Size, IV_ram_of(orc_Ram, *opt_Var), au8_Scratch),
            &u16_Crc);
      }
   }
   return u16_Crc;
}

// A byte of a list written before and after the rest of it (see
// IVIF_eep_write_list_sealed).
struct T_Seal
{
   uint32_t u32_Address;
   uint8_t u8_Open;
};

// Stores one RAM value in EEPROM byte order, all but the seal's byte when
// the value holds it; that byte's stored value is kept in oru8_Sealed.
int32_t m_write_around(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const T_IV_VarListEntry & orc_Var,
                       const T_Seal & orc_Seal, uint8_t & oru8_Sealed)
{
   const uint8_t * const pu8_Ram = IV_ram_of(orc_Ram, orc_Var);
   const uint32_t u32_End = orc_Var.u32_Address + orc_Var.u32_Size;
   if ((orc_Seal.u32_Address < orc_Var.u32_Address) || (orc_Seal.u32_Address >= u32_End))
   {
      return m_write_converted(orc_Driver, orc_Var.u8_Type, orc_Var.u32_Address, orc_Var.u32_Size, pu8_Ram);
   }
   uint8_t au8_Scratch[8];
   const uint8_t * const pu8_Stored =
      m_stored_bytes(orc_Driver, orc_Var.u8_Type, orc_Var.u32_Size, pu8_Ram, au8_Scratch);
   const uint32_t u32_Before = orc_Seal.u32_Address - orc_Var.u32_Address;
   oru8_Sealed = pu8_Stored[u32_Before];
   int32_t s32_Return = C_NO_ERR;
   if (u32_Before > 0U)
   {
      s32_Return = IVIF_eep_drv_write(orc_Driver, orc_Var.u32_Address, u32_Before, pu8_Stored);
   }
   const uint32_t u32_After = u32_End - orc_Seal.u32_Address - 1U;
   if ((s32_Return == C_NO_ERR) && (u32_After > 0U))
   {
      s32_Return = IVIF_eep_drv_write(orc_Driver, orc_Seal.u32_Address + 1U, u32_After, &pu8_Stored[u32_Before + 1U]);
   }
   return s32_Return;
}

// Whether one of the list's variables holds the byte.
bool m_holds_seal(const T_IV_VarListEntry * opt_Var, const uint32_t ou32_Address)
{
   for (; opt_Var->u8_Type != IV_TYPE_END; ++opt_Var)
   {
      if ((opt_Var->u8_Type != IV_TYPE_CRC) && (ou32_Address >= opt_Var->u32_Address) &&
          (ou32_Address < (opt_Var->u32_Address + opt_Var->u32_Size)))
      {
         return true;
      }
   }
   return false;
}

// Writes the list's variables, then its CRC word; with a seal, its byte is
// opened first and closed last.
int32_t m_write_list(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const uint32_t ou32_List,
                     const T_Seal * const opt_Seal)
{
   const T_IV_VarListEntry * const pt_List = m_eeprom_list(ou32_List);
   if (pt_List == nullptr)
   {
      return C_CONFIG;
   }
   uint8_t u8_Sealed = 0U;
   if (opt_Seal != nullptr)
   {
      if (!m_holds_seal(pt_List, opt_Seal->u32_Address))
      {
         return C_CONFIG;
      }
      const int32_t s32_Return = IVIF_eep_drv_write(orc_Driver, opt_Seal->u32_Address, 1U, &opt_Seal->u8_Open);
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
   }
   // Variables first and the CRC word last: an interrupted write leaves the
   // old CRC word, so the damage shows on the next read.
   for (const T_IV_VarListEntry * pt_Var = pt_List; pt_Var->u8_Type != IV_TYPE_END; ++pt_Var)
   {
      if (pt_Var->u8_Type == IV_TYPE_CRC)
      {
         continue;
      }
      const int32_t s32_Return = (opt_Seal != nullptr)
                                    ? m_write_around(orc_Driver, orc_Ram, *pt_Var, *opt_Seal, u8_Sealed)
                                    : m_write_converted(orc_Driver, pt_Var->u8_Type, pt_Var->u32_Address,
                                                        pt_Var->u32_Size, IV_ram_of(orc_Ram, *pt_Var));
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
   }
   if (m_has_crc(pt_List))
   {
      const uint16_t u16_Crc = m_crc_of_ram(orc_Driver, orc_Ram, pt_List);
      const int32_t s32_Return = m_write_converted(orc_Driver, IV_TYPE_UINT16, pt_List[0].u32_Address, 2U, &u16_Crc);
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
   }
   return (opt_Seal != nullptr) ? IVIF_eep_drv_write(orc_Driver, opt_Seal->u32_Address, 1U, &u8_Sealed) : C_NO_ERR;
}

// Reads size bytes at address chunk by chunk, as the list read transfers
// them, and clears orq_Same where they differ from the expected bytes.
int32_t m_compare_stored(const T_IVIF_EepDriver & orc_Driver, const uint32_t ou32_Address, const uint32_t ou32_Size,
                         const uint8_t * const opu8_Expected, bool & orq_Same)
{
   uint8_t au8_Read[IVIF_EEP_CHUNK_SIZE];
   for (uint32_t u32_Done = 0U; u32_Done < ou32_Size; u32_Done += IVIF_EEP_CHUNK_SIZE)
   {
      const uint32_t u32_Length = std::min(IVIF_EEP_CHUNK_SIZE, ou32_Size - u32_Done);
      const int32_t s32_Return = IVIF_eep_drv_read(orc_Driver, ou32_Address + u32_Done, u32_Length, au8_Read);
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
      if (std::memcmp(au8_Read, &opu8_Expected[u32_Done], u32_Length) != 0)
      {
         orq_Same = false;
      }
   }
   return C_NO_ERR;
}
}  // namespace

int32_t IVIF_eep_read_list(const T_IVIF_EepDriver & orc_Driver, T_IV_Ram & ort_Ram, const uint32_t ou32_List)
{
   const T_IV_VarListEntry * pt_Var = m_eeprom_list(ou32_List);
   if (pt_Var == nullptr)
   {
      return C_CONFIG;
   }
   const bool q_HasCrc = m_has_crc(pt_Var);
   uint16_t u16_Crc = 0U;
   uint16_t u16_StoredCrc = 0U;

   for (; pt_Var->u8_Type != IV_TYPE_END; ++pt_Var)
   {
      const int32_t s32_Return =
         m_read_descriptor(orc_Driver, ort_Ram, *pt_Var, q_HasCrc ? &u16_Crc : nullptr, u16_StoredCrc);
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
   }
   if (!q_HasCrc || (u16_StoredCrc == u16_Crc))
   {
      return C_NO_ERR;
   }
   return C_CHECKSUM;
}

int32_t IVIF_eep_write_list(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const uint32_t ou32_List)
{
   return m_write_list(orc_Driver, orc_Ram, ou32_List, nullptr);
}

int32_t IVIF_eep_write_list_sealed(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram,
                                   const uint32_t ou32_List, const uint32_t ou32_SealAddress, const uint8_t ou8_Open)
{
   const T_Seal t_Seal = {ou32_SealAddress, ou8_Open};
   return m_write_list(orc_Driver, orc_Ram, ou32_List, &t_Seal);
}

int32_t IVIF_eep_verify_list(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const uint32_t ou32_List)
{
   const T_IV_VarListEntry * pt_Var = m_eeprom_list(ou32_List);
   if (pt_Var == nullptr)
   {
      return C_CONFIG;
   }
   const uint16_t u16_Crc = m_crc_of_ram(orc_Driver, orc_Ram, pt_Var);
   bool q_Same = true;

   for (; pt_Var->u8_Type != IV_TYPE_END; ++pt_Var)
   {
      uint8_t au8_Scratch[8];
      const uint8_t * const pu8_Expected =
         (pt_Var->u8_Type == IV_TYPE_CRC)
            ? m_stored_bytes(orc_Driver, IV_TYPE_UINT16, 2U, &u16_Crc, au8_Scratch)
            : m_stored_bytes(orc_Driver, pt_Var->u8_Type, pt_Var->u32_Size, IV_ram_of(orc_Ram, *pt_Var), au8_Scratch);
      const int32_t s32_Return =
         m_compare_stored(orc_Driver, pt_Var->u32_Address, pt_Var->u32_Size, pu8_Expected, q_Same);
      if (s32_Return != C_NO_ERR)
      {
         return s32_Return;
      }
   }
   return q_Same ? C_NO_ERR : C_RD_WR;
}

int32_t IVIF_eep_read_value(const T_IVIF_EepDriver & orc_Driver, T_IV_Ram & ort_Ram, const uint32_t ou32_List,
                            const uint16_t ou16_Index)
{
   const T_IV_VarListEntry * const pt_List = m_eeprom_list(ou32_List);
   if ((pt_List == nullptr) || m_has_crc(pt_List))
   {
      return C_CONFIG;
   }
   const T_IV_VarListEntry & rt_Var = pt_List[ou16_Index];
   uint8_t * const pu8_Ram = IV_ram_of(ort_Ram, rt_Var);
   const int32_t s32_Return = IVIF_eep_drv_read(orc_Driver, rt_Var.u32_Address, rt_Var.u32_Size, pu8_Ram);
   (void)IVIF_eep_fix_endianess(orc_Driver, rt_Var.u8_Type, rt_Var.u32_Size, pu8_Ram, pu8_Ram);
   return s32_Return;
}

int32_t IVIF_eep_write_value(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, const uint32_t ou32_List,
                             const uint16_t ou16_Index)
{
   const T_IV_VarListEntry * const pt_List = m_eeprom_list(ou32_List);
   if ((pt_List == nullptr) || m_has_crc(pt_List))
   {
      return C_CONFIG;
   }
   const T_IV_VarListEntry & rt_Var = pt_List[ou16_Index];
   return m_write_converted(orc_Driver, rt_Var.u8_Type, rt_Var.u32_Address, rt_Var.u32_Size,
                            IV_ram_of(orc_Ram, rt_Var));
}
