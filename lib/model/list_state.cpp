// What a list in the model's image holds beyond its checksum: an erased chip reads
// all 0xFF (or all 0x00 after some programmers), and its checksum can match
// (0x0000 over zeros), so a matching checksum alone does not make a list
// the unit's data.
#include <algorithm>
#include <cstring>

#include "access.h"
#include "iv_def.h"
#include "model.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
bool m_list_all(T_EepAccess & ort_Access, const uint32_t ou32_List, const uint8_t ou8_Byte)
{
   const auto c_Begin = m_model_image(ort_Access).begin() + static_cast<std::ptrdiff_t>(m_list_first(ou32_List));
   const auto c_End = m_model_image(ort_Access).begin() + static_cast<std::ptrdiff_t>(m_list_last(ou32_List)) + 1;
   return std::all_of(c_Begin, c_End, [ou8_Byte](const uint8_t ou8_Stored) { return ou8_Stored == ou8_Byte; });
}

// TABLE_IDENT names this data set, SYSTEM the product and a serial number,
// in the list's RAM images as decoded.
bool m_is_production_ram(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   if (ou32_List == IV_LIST_TABLE_IDENT)
   {
      const T_IV_TABLE_IDENT t_Stored = ort_Access.t_Ram.t_TABLE_IDENT;
      m_list_defaults(ort_Access, IV_LIST_TABLE_IDENT);
      const T_IV_TABLE_IDENT t_Own = ort_Access.t_Ram.t_TABLE_IDENT;
      ort_Access.t_Ram.t_TABLE_IDENT = t_Stored;
      return (t_Stored.u16_DataVersion == t_Own.u16_DataVersion) &&
             (t_Stored.u16_ProjectChecksum == t_Own.u16_ProjectChecksum) &&
             (t_Stored.u16_NumEntries == t_Own.u16_NumEntries);
   }
   const T_IV_SYSTEM & rt_System = ort_Access.t_Ram.t_SYSTEM;
   const bool q_Serial = (rt_System.u8_Year != 0U) || (rt_System.au8_OrderNo[0] != 0U) ||
                         (rt_System.au8_OrderNo[1] != 0U) || (rt_System.au8_OrderNo[2] != 0U) ||
                         (rt_System.au8_SerialNo[0] != 0U) || (rt_System.au8_SerialNo[1] != 0U);
   return q_Serial && (std::memcmp(rt_System.acn_DeviceType, gt_IV_SYSTEM_Default.acn_DeviceType, 5U) == 0);
}

bool m_is_erased(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   return m_list_all(ort_Access, ou32_List, 0xFFU) ||
          (m_is_identity_list(ou32_List) && m_list_all(ort_Access, ou32_List, 0x00U));
}
}  // namespace

bool m_is_identity_list(const uint32_t ou32_List)
{
   return (ou32_List == IV_LIST_TABLE_IDENT) || (ou32_List == IV_LIST_SYSTEM);
}

uint32_t m_system_seal_address()
{
   return IV_get_cached_entry(IV_LIST_SYSTEM, gu16_SystemSealIndex)->u32_Address;
}

bool m_system_seal_open(T_EepAccess & ort_Access)
{
   return (m_list_state(ort_Access, IV_LIST_SYSTEM) == E_ListState::eDAMAGED) &&
          (m_model_image(ort_Access)[m_system_seal_address()] == gu8_SystemSealOpen);
}

namespace
{
// All 0xFF is erased for every list; all 0x00 only for the identity lists,
// the update lists' defaults being zeros with the checksum 0x0000. An
// identity list's content is looked at in its RAM images, loaded here
// unless the caller did (oq_Loaded).
E_ListState m_judged(T_EepAccess & ort_Access, const uint32_t ou32_List, const bool oq_CrcMatches, const bool oq_Loaded)
{
   if (m_is_erased(ort_Access, ou32_List))
   {
      return E_ListState::eERASED;
   }
   if (!oq_CrcMatches)
   {
      return E_ListState::eDAMAGED;
   }
   if (!m_is_identity_list(ou32_List))
   {
      return E_ListState::eVALID;
   }
   if (!oq_Loaded)
   {
      (void)m_list_load(ort_Access, ou32_List);
   }
   return m_is_production_ram(ort_Access, ou32_List) ? E_ListState::eVALID : E_ListState::eNOT_PRODUCTION;
}
}  // namespace

E_ListState m_list_state(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const T_ListCrc t_Crc = m_list_crc(ort_Access, ou32_List);
   return m_judged(ort_Access, ou32_List, t_Crc.u16_Stored == t_Crc.u16_Computed, false);
}

// The decode computes the checksum the state needs: one pass over the list.
E_ListState m_list_load_state(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const bool q_CrcMatches = m_list_load(ort_Access, ou32_List);
   return m_judged(ort_Access, ou32_List, q_CrcMatches, true);
}

const char * m_list_state_text(const E_ListState oe_State)
{
   switch (oe_State)
   {
   case E_ListState::eVALID:
      return "ok";
   case E_ListState::eDAMAGED:
      return "BAD";
   case E_ListState::eERASED:
      return "ERASED";
   default:
      return "NOT PRODUCTION DATA";
   }
}
