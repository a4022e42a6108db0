/*
 * Finds a variable's descriptor in gat_IV_DataLists by value index, stepping over a leading CRC
 * descriptor, and a list's end byte from its last descriptor.
 */
#include "iv_def.h"

#include "zel_types.h"

const T_IV_VarListEntry * IV_get_cached_entry(const uint32_t ou32_List, const uint16_t ou16_Index)
{
   const T_IV_DataListEntry & rt_Row = gat_IV_DataLists[ou32_List];
   uint16_t u16_Position = ou16_Index;

   if (rt_Row.pt_VarList[0].u8_Type == IV_TYPE_CRC)
   {
      u16_Position = static_cast<uint16_t>(ou16_Index + 1U);
   }
   // Position equal to the count yields the terminator: UpdateReqDF has count 2, so index 1 gives
   // position 2.
   if (u16_Position > rt_Row.u16_Count)
   {
      return nullptr;
   }
   return &rt_Row.pt_VarList[u16_Position];
}

uint32_t IV_get_list_end(const uint32_t ou32_List)
{
   const T_IV_DataListEntry & rt_Row = gat_IV_DataLists[ou32_List];
   const T_IV_VarListEntry & rt_Last = rt_Row.pt_VarList[rt_Row.u16_Count - 1U];
   return rt_Last.u32_Address + rt_Last.u32_Size;
}
