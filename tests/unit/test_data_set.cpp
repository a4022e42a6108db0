// The IV data set: list table, EEPROM layout of every list, RAM images the
// descriptors point at, the cached-entry look-up, identity and defaults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "iv_def.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
// One descriptor as the EEPROM layout defines it, with the RAM field it must
// point at (null for the CRC word).
struct ExpectedVar
{
   // EEPROM byte offset of the variable; within a list each address must equal the previous
   // address plus its size, starting at the CRC word.
   uint32_t address;
   // Byte count moved between EEPROM and RAM, for example 16 for each string field and 2 for the
   // CRC word.
   uint32_t size;
   // Expected u8_Type code of the descriptor; the first entry of every list is IV_TYPE_CRC.
   uint8_t type;
   // Field in g_ram the descriptor must resolve to; when null, the descriptor's u32_Ram must be 0
   // instead.
   const void * ram;
};

struct ExpectedList
{
   const char * name;
   // Row of gat_IV_DataLists that holds this list, given by its IV_LIST_ constant.
   uint32_t index;
   const void * record;  // the list's RAM image
   // Byte size of the RAM image, the upper bound that every variable's RAM range must stay within.
   size_t record_size;
   std::vector<ExpectedVar> vars;  // CRC descriptor first, end marker not included
};

// The RAM images the descriptors are checked against.
T_IV_Ram g_ram;

// Built on the first call and kept in a function-local static, so every RAM pointer refers to the
// single g_ram. Within a list the addresses chain. For example, SYSTEM runs from its CRC word at
// 60 to the reserved block at 129 with 91 bytes, ending at 220. The next list starts at 224, and
// gaps between lists are not checked.
const std::vector<ExpectedList> & expected_lists()
{
   static const std::vector<ExpectedList> lists = {
      {"TABLE_IDENT",
       IV_LIST_TABLE_IDENT,
       &g_ram.t_TABLE_IDENT,
       sizeof(g_ram.t_TABLE_IDENT),
       {
          {52U, 2U, IV_TYPE_CRC, nullptr},
          {54U, 2U, IV_TYPE_UINT16, &g_ram.t_TABLE_IDENT.u16_DataVersion},
          {56U, 2U, IV_TYPE_UINT16, &g_ram.t_TABLE_IDENT.u16_ProjectChecksum},
          {58U, 2U, IV_TYPE_UINT16, &g_ram.t_TABLE_IDENT.u16_NumEntries},
       }},
      {"SYSTEM",
       IV_LIST_SYSTEM,
       &g_ram.t_SYSTEM,
       sizeof(g_ram.t_SYSTEM),
       {
          {60U, 2U, IV_TYPE_CRC, nullptr},
          {62U, 1U, IV_TYPE_UINT8, &g_ram.t_SYSTEM.u8_Year},
          {63U, 3U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.au8_OrderNo},
          {66U, 2U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.au8_SerialNo},
          {68U, 4U, IV_TYPE_UINT32, &g_ram.t_SYSTEM.u32_ArticleNo},
          {72U, 16U, IV_TYPE_STRING, g_ram.t_SYSTEM.acn_DeviceType},
          {88U, 3U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.au8_ProductionDate},
          {91U, 3U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.au8_BurnInDate},
          {94U, 2U, IV_TYPE_UINT16, &g_ram.t_SYSTEM.u16_TestState},
          {96U, 2U, IV_TYPE_UINT16, &g_ram.t_SYSTEM.u16_TestCounter},
          {98U, 5U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.acn_CompanyId},
          {103U, 16U, IV_TYPE_STRING, g_ram.t_SYSTEM.acn_ArticleVersion},
          {119U, 10U, IV_TYPE_STRING, g_ram.t_SYSTEM.acn_IntSerialNo},
          {129U, 91U, IV_TYPE_ARRAY, g_ram.t_SYSTEM.au8_Reserved},
       }},
      {"UpdateReqUSB",
       IV_LIST_UPDATE_REQ_USB,
       &g_ram.t_UpdateReqUSB,
       sizeof(g_ram.t_UpdateReqUSB),
       {
          {224U, 2U, IV_TYPE_CRC, nullptr},
          {226U, 1U, IV_TYPE_UINT8, &g_ram.t_UpdateReqUSB.u8_Request},
       }},
      {"UpdateReqDF",
       IV_LIST_UPDATE_REQ_DF,
       &g_ram.t_UpdateReqDF,
       sizeof(g_ram.t_UpdateReqDF),
       {
          {256U, 2U, IV_TYPE_CRC, nullptr},
          {258U, 1U, IV_TYPE_UINT8, &g_ram.t_UpdateReqDF.u8_Request},
       }},
      {"UpdateReqTFTP",
       IV_LIST_UPDATE_REQ_TFTP,
       &g_ram.t_UpdateReqTFTP,
       sizeof(g_ram.t_UpdateReqTFTP),
       {
          {288U, 2U, IV_TYPE_CRC, nullptr},
          {290U, 1U, IV_TYPE_UINT8, &g_ram.t_UpdateReqTFTP.u8_Request},
       }},
      {"UpdateStatus",
       IV_LIST_UPDATE_STATUS,
       &g_ram.t_UpdateStatus,
       sizeof(g_ram.t_UpdateStatus),
       {
          {320U, 2U, IV_TYPE_CRC, nullptr},
          {322U, 1U, IV_TYPE_UINT8, &g_ram.t_UpdateStatus.u8_Method},
          {323U, 1U, IV_TYPE_UINT8, &g_ram.t_UpdateStatus.u8_NumImages},
          {324U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.s16_GlobalStatus},
          {326U, 16U, IV_TYPE_STRING, g_ram.t_UpdateStatus.at_Images[0].acn_Name},
          {342U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.at_Images[0].s16_Status},
          {344U, 16U, IV_TYPE_STRING, g_ram.t_UpdateStatus.at_Images[1].acn_Name},
          {360U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.at_Images[1].s16_Status},
          {362U, 16U, IV_TYPE_STRING, g_ram.t_UpdateStatus.at_Images[2].acn_Name},
          {378U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.at_Images[2].s16_Status},
          {380U, 16U, IV_TYPE_STRING, g_ram.t_UpdateStatus.at_Images[3].acn_Name},
          {396U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.at_Images[3].s16_Status},
          {398U, 16U, IV_TYPE_STRING, g_ram.t_UpdateStatus.at_Images[4].acn_Name},
          {414U, 2U, IV_TYPE_SINT16, &g_ram.t_UpdateStatus.at_Images[4].s16_Status},
       }},
      {"ZelEcuUpdate",
       IV_LIST_ZEL_ECU_UPDATE,
       &g_ram.t_ZelEcuUpdate,
       sizeof(g_ram.t_ZelEcuUpdate),
       {
          {448U, 2U, IV_TYPE_CRC, nullptr},
          {450U, 2U, IV_TYPE_UINT16, &g_ram.t_ZelEcuUpdate.u16_Status},
          {452U, 2U, IV_TYPE_UINT16, &g_ram.t_ZelEcuUpdate.u16_Counter},
       }},
   };
   // Returns a reference to the static, which stays valid for the whole test run.
   return lists;
}

// Scans byte by byte and stops at the first nonzero byte; a size of 0 gives true.
bool all_zero(const void * data, size_t size)
{
   const auto * bytes = static_cast<const uint8_t *>(data);
   for (size_t i = 0U; i < size; ++i)
   {
      if (bytes[i] != 0U)
      {
         return false;
      }
   }
   return true;
}

// Byte pointer, so that offsets, range ends and comparisons of RAM ranges count in bytes.
const uint8_t * bytes_of(const void * data)
{
   return static_cast<const uint8_t *>(data);
}
}  // namespace

// Each count includes the CRC descriptor, so TABLE_IDENT's 4 is the CRC word plus three variables;
// 4 + 14 + 2 + 2 + 2 + 14 + 3 gives the total of 41.
TEST(DataSet, ListTableHasSevenEepromListsThenTheNullRow)
{
   const uint16_t counts[IV_LIST_COUNT] = {4U, 14U, 2U, 2U, 2U, 14U, 3U};
   uint32_t sum = 0U;
   size_t row = 0U;
   // The table ends at the first row whose variable list is null.
   for (; gat_IV_DataLists[row].pt_VarList != nullptr; ++row)
   {
      SCOPED_TRACE(row);
      // Stops the test before counts is indexed past its IV_LIST_COUNT entries when the null row
      // is missing.
      ASSERT_LT(row, IV_LIST_COUNT);
      EXPECT_EQ(gat_IV_DataLists[row].u8_Medium, IV_MEDIUM_EEPROM);
      EXPECT_EQ(gat_IV_DataLists[row].u16_Count, counts[row]);
      sum += gat_IV_DataLists[row].u16_Count;
   }
   EXPECT_EQ(row, IV_LIST_COUNT);
   // The null row after the last list carries medium 0.
   EXPECT_EQ(gat_IV_DataLists[IV_LIST_COUNT].u8_Medium, 0U);
   EXPECT_EQ(sum, 41U);
}

TEST(DataSet, DescriptorsMatchTheEepromLayout)
{
   for (const ExpectedList & list : expected_lists())
   {
      SCOPED_TRACE(list.name);
      // Indexing by the list constant ties each constant to its row position in the table.
      const T_IV_DataListEntry & row = gat_IV_DataLists[list.index];
      ASSERT_NE(row.pt_VarList, nullptr);
      // Fatal check, because a shorter descriptor array would otherwise be read past its end
      // below.
      ASSERT_EQ(row.u16_Count, list.vars.size());
      for (size_t i = 0U; i < list.vars.size(); ++i)
      {
         SCOPED_TRACE(i);
         const T_IV_VarListEntry & var = row.pt_VarList[i];
         EXPECT_EQ(var.u32_Address, list.vars[i].address);
         EXPECT_EQ(var.u32_Size, list.vars[i].size);
         EXPECT_EQ(var.u8_Type, list.vars[i].type);
         if (list.vars[i].ram == nullptr)
         {
            EXPECT_EQ(var.u32_Ram, 0U);
         }
         else
         {
            // The stored u32_Ram is resolved through IV_ram_of against g_ram, so it must land
            // exactly on the named field.
            EXPECT_EQ(IV_ram_of(g_ram, var), list.vars[i].ram);
         }
         // The checksum covers the bytes after the CRC word without gaps.
         if ((i + 1U) < list.vars.size())
         {
            // For example, SYSTEM's year at 62 with size 1 must be followed by the order number at
            // 63, which with size 3 is followed by 66.
            EXPECT_EQ(var.u32_Address + var.u32_Size, row.pt_VarList[i + 1U].u32_Address);
         }
      }
      // The end marker sits right after the counted entries, so each descriptor array holds count
      // + 1 entries.
      const T_IV_VarListEntry & end = row.pt_VarList[list.vars.size()];
      EXPECT_EQ(end.u32_Address, 0U);
      EXPECT_EQ(end.u32_Size, 0U);
      EXPECT_EQ(end.u8_Type, IV_TYPE_END);
      EXPECT_EQ(end.u32_Ram, 0U);
   }
}

// Every variable is moved between EEPROM and RAM with its descriptor's size:
// the RAM ranges must lie inside the list's record, in order, without overlap.
TEST(DataSet, RamVariablesLieInTheirRecordInOrder)
{
   for (const ExpectedList & list : expected_lists())
   {
      SCOPED_TRACE(list.name);
      const T_IV_DataListEntry & row = gat_IV_DataLists[list.index];
      const uint8_t * const record = bytes_of(list.record);
      const uint8_t * previous_end = record;
      // Starts at 1 because the CRC descriptor at position 0 has no RAM field.
      for (uint16_t i = 1U; i < row.u16_Count; ++i)
      {
         SCOPED_TRACE(i);
         const T_IV_VarListEntry & var = row.pt_VarList[i];
         const uint8_t * const ram = IV_ram_of(g_ram, var);
         ASSERT_NE(ram, nullptr);
         // Each range must start at or after the end of the previous one; padding between fields
         // is allowed here.
         EXPECT_GE(ram, previous_end);
         // The last byte moved for the variable must still lie inside the record.
         EXPECT_LE(ram + var.u32_Size, record + list.record_size);
         previous_end = ram + var.u32_Size;
      }
   }
}

// The update status record is cleared as a whole and printed field by field:
// its variables must cover its 94 bytes exactly.
TEST(DataSet, UpdateStatusVariablesCoverTheWholeRecord)
{
   // The record holds 1 + 1 + 2 bytes plus five images of 16 + 2 bytes each: 4 + 90 = 94.
   const T_IV_DataListEntry & row = gat_IV_DataLists[IV_LIST_UPDATE_STATUS];
   const uint8_t * const record = bytes_of(&g_ram.t_UpdateStatus);
   const uint8_t * next = record;
   uint32_t stored_bytes = 0U;
   for (uint16_t i = 1U; i < row.u16_Count; ++i)
   {
      SCOPED_TRACE(i);
      // Each variable must start exactly where the previous one ended, so no padding may lie
      // between them in RAM.
      EXPECT_EQ(IV_ram_of(g_ram, row.pt_VarList[i]), next);
      next = IV_ram_of(g_ram, row.pt_VarList[i]) + row.pt_VarList[i].u32_Size;
      stored_bytes += row.pt_VarList[i].u32_Size;
   }
   EXPECT_EQ(next, record + 94);
   EXPECT_EQ(stored_bytes, 94U);
}

TEST(DataSet, CachedEntrySkipsTheCrcDescriptor)
{
   // Value index 0 maps to descriptor position 1, the first variable after the CRC word, at
   // address 54.
   const T_IV_VarListEntry * entry = IV_get_cached_entry(IV_LIST_TABLE_IDENT, 0U);
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(entry->u32_Address, 54U);
   EXPECT_EQ(entry->u8_Type, IV_TYPE_UINT16);

   // One past the last variable is the end marker, not null.
   entry = IV_get_cached_entry(IV_LIST_TABLE_IDENT, 3U);
   // Index 3 maps to position 4, which for this four-entry list is the end marker.
   ASSERT_NE(entry, nullptr);
   EXPECT_EQ(entry->u32_Address, 0U);
   EXPECT_EQ(entry->u32_Size, 0U);
   EXPECT_EQ(entry->u8_Type, IV_TYPE_END);

   // Index 4 would be position 5, past the end marker, so the look-up returns null.
   EXPECT_EQ(IV_get_cached_entry(IV_LIST_TABLE_IDENT, 4U), nullptr);
}

TEST(DataSet, CachedEntryOverEveryList)
{
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      SCOPED_TRACE(list);
      const T_IV_DataListEntry & row = gat_IV_DataLists[list];
      // Value indices 0 .. count-1 reach the variables and then the end marker.
      for (uint16_t index = 0U; index < row.u16_Count; ++index)
      {
         SCOPED_TRACE(index);
         // The position is always index + 1, so the last index, count − 1, yields the end marker.
         EXPECT_EQ(IV_get_cached_entry(list, index), &row.pt_VarList[index + 1U]);
      }
      // An index equal to the count would be position count + 1, one past the end marker.
      EXPECT_EQ(IV_get_cached_entry(list, row.u16_Count), nullptr);
      // Position 0xFFFF lies past the end marker of every list.
      EXPECT_EQ(IV_get_cached_entry(list, 0xFFFEU), nullptr);
      // The position is index + 1 in 16 bits: the largest index wraps to the
      // CRC descriptor.
      EXPECT_EQ(IV_get_cached_entry(list, 0xFFFFU), &row.pt_VarList[0]);
   }
}

TEST(DataSet, IdentityWords)
{
   // Pinned to fixed values, so any change to the data set's version or checksum has to be
   // mirrored here.
   EXPECT_EQ(gu16_IV_DataVersion, 0x1020U);
   EXPECT_EQ(gu16_IV_ProjectChecksum, 0x732BU);
   // Compares five bytes, so the terminating NUL is part of the expected name.
   EXPECT_EQ(std::memcmp(gacn_IV_ProjectName, "ZAV8", 5U), 0);
}

TEST(DataSet, DefaultImagesAreZeroExceptTheDeviceType)
{
   // These records are checked as whole byte images, padding included.
   EXPECT_TRUE(all_zero(&gt_IV_TABLE_IDENT_Default, sizeof(gt_IV_TABLE_IDENT_Default)));
   EXPECT_TRUE(all_zero(&gt_IV_UpdateReqUSB_Default, sizeof(gt_IV_UpdateReqUSB_Default)));
   EXPECT_TRUE(all_zero(&gt_IV_UpdateReqDF_Default, sizeof(gt_IV_UpdateReqDF_Default)));
   EXPECT_TRUE(all_zero(&gt_IV_UpdateReqTFTP_Default, sizeof(gt_IV_UpdateReqTFTP_Default)));
   EXPECT_TRUE(all_zero(&gt_IV_UpdateStatus_Default, sizeof(gt_IV_UpdateStatus_Default)));
   EXPECT_TRUE(all_zero(&gt_IV_ZelEcuUpdate_Default, sizeof(gt_IV_ZelEcuUpdate_Default)));

   // Field by field: the record has padding between its fields.
   const T_IV_SYSTEM & sys = gt_IV_SYSTEM_Default;
   EXPECT_EQ(sys.u8_Year, 0U);
   EXPECT_TRUE(all_zero(sys.au8_OrderNo, sizeof(sys.au8_OrderNo)));
   EXPECT_TRUE(all_zero(sys.au8_SerialNo, sizeof(sys.au8_SerialNo)));
   EXPECT_EQ(sys.u32_ArticleNo, 0U);
   // Compares all sixteen bytes of the field: the name followed by zero fill to the end.
   EXPECT_EQ(std::memcmp(sys.acn_DeviceType, "Y_RB8\0\0\0\0\0\0\0\0\0\0\0", 16U), 0);
   EXPECT_TRUE(all_zero(sys.au8_ProductionDate, sizeof(sys.au8_ProductionDate)));
   EXPECT_TRUE(all_zero(sys.au8_BurnInDate, sizeof(sys.au8_BurnInDate)));
   EXPECT_EQ(sys.u16_TestState, 0U);
   EXPECT_EQ(sys.u16_TestCounter, 0U);
   EXPECT_TRUE(all_zero(sys.acn_CompanyId, sizeof(sys.acn_CompanyId)));
   EXPECT_TRUE(all_zero(sys.acn_ArticleVersion, sizeof(sys.acn_ArticleVersion)));
   EXPECT_TRUE(all_zero(sys.acn_IntSerialNo, sizeof(sys.acn_IntSerialNo)));
   EXPECT_TRUE(all_zero(sys.au8_Reserved, sizeof(sys.au8_Reserved)));
}
