// Descriptors, default images and identity of the IV data set. The layout is
// checked at compile time: lists are contiguous runs headed by their CRC
// word, every descriptor's size is the size of its RAM variable, the counts
// match the descriptors, and the lists end at
// EEPROM byte 454 (gu32_EepromListsEnd).
#include "y_rb8_zel_eeprom_data.h"

#include <cstddef>
#include <utility>

#include "eeprom_extent.h"
#include "zel_types.h"

// These defaults are value-initialised, so every byte of these images is zero unless an
// initialiser names a value.
const T_IV_TABLE_IDENT gt_IV_TABLE_IDENT_Default = {};
// The initialisers follow the SYSTEM members in descriptor order. The fifth, the device type, is
// the only one set; the rest are zero.
const T_IV_SYSTEM gt_IV_SYSTEM_Default = {0U, {}, {}, 0U, "Y_RB8", {}, {}, 0U, 0U, {}, {}, {}, {}};
const T_IV_UpdateReqFlag gt_IV_UpdateReqUSB_Default = {};
const T_IV_UpdateReqFlag gt_IV_UpdateReqDF_Default = {};
const T_IV_UpdateReqFlag gt_IV_UpdateReqTFTP_Default = {};
const T_IV_UpdateStatus gt_IV_UpdateStatus_Default = {};
const T_IV_ZelEcuUpdate gt_IV_ZelEcuUpdate_Default = {};

const uint16_t gu16_IV_DataVersion = 0x1020U;
const uint16_t gu16_IV_ProjectChecksum = 0x732BU;
const char gacn_IV_ProjectName[5] = "ZAV8";

namespace
{
// Not constexpr: reaching it while the descriptor tables are built stops the build.
void m_descriptor_size_differs_from_ram_variable()
{
}

// Builds a descriptor, and through the call below stops the build when the EEPROM size disagrees
// with the RAM member's size. A non-constexpr call cannot occur in the constant evaluation that
// initialises the constexpr tables. The RAM offset is narrowed to 32 bits.
constexpr T_IV_VarListEntry m_var(const uint32_t ou32_Address, const uint32_t ou32_Size, const uint8_t ou8_Type,
                                  const size_t ox_RamOffset, const size_t ox_RamSize)
{
   if (ou32_Size != ox_RamSize)
   {
      m_descriptor_size_differs_from_ram_variable();
   }
   return T_IV_VarListEntry{ou32_Address, ou32_Size, ou8_Type, static_cast<uint32_t>(ox_RamOffset)};
}

// Where a member of T_IV_Ram is and its size, for m_var.
#define IV_RAM(member) offsetof(T_IV_Ram, member), sizeof(std::declval<T_IV_Ram &>().member)

// A CRC word is always two bytes and maps to no RAM member, so its RAM offset is 0.
constexpr T_IV_VarListEntry m_crc(const uint32_t ou32_Address)
{
   return T_IV_VarListEntry{ou32_Address, 2U, IV_TYPE_CRC, 0U};
}

// This terminates each descriptor array: m_count and m_is_contiguous stop at it, and m_list leaves
// it out of the count.
constexpr T_IV_VarListEntry mt_End = {0U, 0U, IV_TYPE_END, 0U};

// TABLE_IDENT fills bytes 52 to 59, so SYSTEM, starting at 60, follows it without a gap.
constexpr T_IV_VarListEntry mat_VarListTABLE_IDENT[] = {
   m_crc(52U),
   m_var(54U, 2U, IV_TYPE_UINT16, IV_RAM(t_TABLE_IDENT.u16_DataVersion)),
   m_var(56U, 2U, IV_TYPE_UINT16, IV_RAM(t_TABLE_IDENT.u16_ProjectChecksum)),
   m_var(58U, 2U, IV_TYPE_UINT16, IV_RAM(t_TABLE_IDENT.u16_NumEntries)),
   mt_End,
};

constexpr T_IV_VarListEntry mat_VarListSYSTEM[] = {
   m_crc(60U),
   m_var(62U, 1U, IV_TYPE_UINT8, IV_RAM(t_SYSTEM.u8_Year)),
   m_var(63U, 3U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.au8_OrderNo)),
   m_var(66U, 2U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.au8_SerialNo)),
   m_var(68U, 4U, IV_TYPE_UINT32, IV_RAM(t_SYSTEM.u32_ArticleNo)),
   m_var(72U, 16U, IV_TYPE_STRING, IV_RAM(t_SYSTEM.acn_DeviceType)),
   m_var(88U, 3U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.au8_ProductionDate)),
   m_var(91U, 3U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.au8_BurnInDate)),
   m_var(94U, 2U, IV_TYPE_UINT16, IV_RAM(t_SYSTEM.u16_TestState)),
   m_var(96U, 2U, IV_TYPE_UINT16, IV_RAM(t_SYSTEM.u16_TestCounter)),
   m_var(98U, 5U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.acn_CompanyId)),
   m_var(103U, 16U, IV_TYPE_STRING, IV_RAM(t_SYSTEM.acn_ArticleVersion)),
   m_var(119U, 10U, IV_TYPE_STRING, IV_RAM(t_SYSTEM.acn_IntSerialNo)),
   m_var(129U, 91U, IV_TYPE_ARRAY, IV_RAM(t_SYSTEM.au8_Reserved)),
   mt_End,
};

// Lists may have gaps between them: SYSTEM ends at 220 and this list starts at 224. The layout
// check accepts this since it only forbids starting before the previous end.
constexpr T_IV_VarListEntry mat_VarListUpdateReqUSB[] = {
   m_crc(224U),
   m_var(226U, 1U, IV_TYPE_UINT8, IV_RAM(t_UpdateReqUSB.u8_Request)),
   mt_End,
};

constexpr T_IV_VarListEntry mat_VarListUpdateReqDF[] = {
   m_crc(256U),
   m_var(258U, 1U, IV_TYPE_UINT8, IV_RAM(t_UpdateReqDF.u8_Request)),
   mt_End,
};

constexpr T_IV_VarListEntry mat_VarListUpdateReqTFTP[] = {
   m_crc(288U),
   m_var(290U, 1U, IV_TYPE_UINT8, IV_RAM(t_UpdateReqTFTP.u8_Request)),
   mt_End,
};

// There are five image records of 18 bytes, a 16-byte name then a 2-byte status. Record i starts
// at 326 + 18 i, so for i = 2 the name is at 362 and the status at 378.
constexpr T_IV_VarListEntry mat_VarListUpdateStatus[] = {
   m_crc(320U),
   m_var(322U, 1U, IV_TYPE_UINT8, IV_RAM(t_UpdateStatus.u8_Method)),
   m_var(323U, 1U, IV_TYPE_UINT8, IV_RAM(t_UpdateStatus.u8_NumImages)),
   m_var(324U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.s16_GlobalStatus)),
   m_var(326U, 16U, IV_TYPE_STRING, IV_RAM(t_UpdateStatus.at_Images[0].acn_Name)),
   m_var(342U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.at_Images[0].s16_Status)),
   m_var(344U, 16U, IV_TYPE_STRING, IV_RAM(t_UpdateStatus.at_Images[1].acn_Name)),
   m_var(360U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.at_Images[1].s16_Status)),
   m_var(362U, 16U, IV_TYPE_STRING, IV_RAM(t_UpdateStatus.at_Images[2].acn_Name)),
   m_var(378U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.at_Images[2].s16_Status)),
   m_var(380U, 16U, IV_TYPE_STRING, IV_RAM(t_UpdateStatus.at_Images[3].acn_Name)),
   m_var(396U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.at_Images[3].s16_Status)),
   m_var(398U, 16U, IV_TYPE_STRING, IV_RAM(t_UpdateStatus.at_Images[4].acn_Name)),
   m_var(414U, 2U, IV_TYPE_SINT16, IV_RAM(t_UpdateStatus.at_Images[4].s16_Status)),
   mt_End,
};

// This is the last list: 452 + 2 gives 454, the end that gu32_EepromListsEnd must equal.
constexpr T_IV_VarListEntry mat_VarListZelEcuUpdate[] = {
   m_crc(448U),
   m_var(450U, 2U, IV_TYPE_UINT16, IV_RAM(t_ZelEcuUpdate.u16_Status)),
   m_var(452U, 2U, IV_TYPE_UINT16, IV_RAM(t_ZelEcuUpdate.u16_Counter)),
   mt_End,
};

#undef IV_RAM

// Counts the descriptors before the terminator, the CRC word included: SYSTEM gives 14.
constexpr uint16_t m_count(const T_IV_VarListEntry * const opt_List)
{
   uint16_t u16_Count = 0U;
   while (opt_List[u16_Count].u8_Type != IV_TYPE_END)
   {
      ++u16_Count;
   }
   return u16_Count;
}

template <uint16_t N>
constexpr T_IV_DataListEntry m_list(const T_IV_VarListEntry (&orat_List)[N])
{
   // N counts the terminator, so N - 1 is the descriptor count only when the terminator is the
   // array's last element, which the layout check confirms against m_count.
   return T_IV_DataListEntry{orat_List, IV_MEDIUM_EEPROM, static_cast<uint16_t>(N - 1U)};
}

// A list starts with its CRC word and its variables follow without gaps.
constexpr bool m_is_contiguous(const T_IV_VarListEntry * opt_List)
{
   if ((opt_List[0].u8_Type != IV_TYPE_CRC) || (opt_List[0].u32_Size != 2U))
   {
      return false;
   }
   // Each descriptor must end where the next begins, e.g. SYSTEM's CRC at 60 + 2 = 62, the year's
   // address. The loop stops when the next is the terminator, so the last variable is compared
   // with nothing.
   for (; opt_List[1].u8_Type != IV_TYPE_END; ++opt_List)
   {
      if ((opt_List[0].u32_Address + opt_List[0].u32_Size) != opt_List[1].u32_Address)
      {
         return false;
      }
   }
   return true;
}

constexpr uint32_t m_list_end(const T_IV_VarListEntry * const opt_List)
{
   // The last variable sits at count - 1: SYSTEM has 14, so index 13, and 129 + 91 = 220.
   const uint16_t u16_Last = static_cast<uint16_t>(m_count(opt_List) - 1U);
   return opt_List[u16_Last].u32_Address + opt_List[u16_Last].u32_Size;
}
}  // namespace

// There are seven lists, then a null row. m_total_count walks to the null row, and the layout
// check requires the row at IV_LIST_COUNT to be null.
constexpr T_IV_DataListEntry gat_IV_DataLists[8] = {
   m_list(mat_VarListTABLE_IDENT),   m_list(mat_VarListSYSTEM),
   m_list(mat_VarListUpdateReqUSB),  m_list(mat_VarListUpdateReqDF),
   m_list(mat_VarListUpdateReqTFTP), m_list(mat_VarListUpdateStatus),
   m_list(mat_VarListZelEcuUpdate),  {nullptr, 0U, 0U},
};

namespace
{
constexpr bool m_layout_is_sound()
{
   uint32_t u32_PreviousEnd = 0U;
   // Lists must come in rising address order: each must start at or after the previous list's end,
   // with gaps allowed.
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      const T_IV_DataListEntry & rt_Row = gat_IV_DataLists[u32_List];
      if ((rt_Row.u16_Count != m_count(rt_Row.pt_VarList)) || !m_is_contiguous(rt_Row.pt_VarList) ||
          (rt_Row.pt_VarList[0].u32_Address < u32_PreviousEnd))
      {
         return false;
      }
      u32_PreviousEnd = m_list_end(rt_Row.pt_VarList);
   }
   // The final end must match gu32_EepromListsEnd from eeprom_extent.h, so growing or moving the
   // last list also needs that constant changed.
   return (u32_PreviousEnd == gu32_EepromListsEnd) && (gat_IV_DataLists[IV_LIST_COUNT].pt_VarList == nullptr);
}

constexpr uint32_t m_total_count()
{
   uint32_t u32_Sum = 0U;
   // This stops at the null row, not at IV_LIST_COUNT.
   for (const T_IV_DataListEntry * pt_Row = gat_IV_DataLists; pt_Row->pt_VarList != nullptr; ++pt_Row)
   {
      u32_Sum += pt_Row->u16_Count;
   }
   return u32_Sum;
}
}  // namespace

static_assert(m_layout_is_sound(), "EEPROM layout: lists overlap, have gaps or do not end where eeprom_extent.h says");
// The counts include CRC descriptors: 4 + 14 + 2 + 2 + 2 + 14 + 3 = 41.
static_assert(m_total_count() == 41U, "the data set holds 41 descriptors");
static_assert(gat_IV_DataLists[IV_LIST_SYSTEM].u16_Count == 14U, "SYSTEM has 14 descriptors");
static_assert(gat_IV_DataLists[IV_LIST_UPDATE_STATUS].u16_Count == 14U, "UpdateStatus has 14 descriptors");
static_assert(m_list_end(mat_VarListSYSTEM) == 220U, "SYSTEM ends at byte 219");
static_assert(m_list_end(mat_VarListUpdateStatus) == 416U, "UpdateStatus ends at byte 415");
