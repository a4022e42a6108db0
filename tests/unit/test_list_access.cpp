// Whole-list and single-value access against a real EEPROM file. The stored
// bytes are checked one by one against images built independently of the
// tool's tables and CRC routine; RAM values are compared as integers, so the
// same expectations hold on CPUs of either byte order.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "eeprom_image.h"
#include "iv_target.h"
#include "ivif_eep.h"
#include "ivif_eep_drv.h"
#include "temp_dir.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
// What the list access works through: the RAM images, the file with the
// descriptor the fixture keeps open, and the driver bound to it.
T_IV_Ram g_ram;
T_ZelIvTarget g_target;
T_IVIF_EepDriver g_driver;

void clear_ram(uint8_t fill = 0U)
{
   std::memset(&g_ram, fill, sizeof(g_ram));
}

// A file larger than the data set, with a distinct byte everywhere, so that a
// stray write anywhere shows up.
EepromImage patterned_image()
{
   EepromImage image(512U);
   for (size_t i = 0; i < image.bytes.size(); ++i)
   {
      image.bytes[i] = static_cast<uint8_t>(i * 7U + 3U);
   }
   return image;
}

// What a variable's RAM image must hold after reading its stored bytes:
// integers in the CPU's order, text and raw bytes as stored.
std::vector<uint8_t> ram_bytes_for(const T_IV_VarListEntry & var, const uint8_t * stored)
{
   std::vector<uint8_t> result(stored, stored + var.u32_Size);
   if ((var.u8_Type == IV_TYPE_STRING) || (var.u8_Type == IV_TYPE_ARRAY))
   {
      return result;
   }
   uint32_t value = 0U;
   for (uint32_t i = 0U; i < var.u32_Size; ++i)
   {
      value |= static_cast<uint32_t>(stored[i]) << (8U * i);
   }
   if (var.u32_Size == 1U)
   {
      result[0] = static_cast<uint8_t>(value);
   }
   else if (var.u32_Size == 2U)
   {
      const uint16_t word = static_cast<uint16_t>(value);
      std::memcpy(result.data(), &word, 2U);
   }
   else
   {
      std::memcpy(result.data(), &value, 4U);
   }
   return result;
}

std::vector<uint8_t> ram_of(const T_IV_VarListEntry & var)
{
   const uint8_t * ram = IV_ram_of(g_ram, var);
   return std::vector<uint8_t>(ram, ram + var.u32_Size);
}

// The variable of a list that holds an EEPROM address, or null for the CRC word.
const T_IV_VarListEntry * variable_at(uint32_t list, uint32_t address)
{
   for (const T_IV_VarListEntry * var = gat_IV_DataLists[list].pt_VarList; var->u8_Type != IV_TYPE_END; ++var)
   {
      if ((var->u8_Type != IV_TYPE_CRC) && (address >= var->u32_Address) &&
          (address < var->u32_Address + var->u32_Size))
      {
         return var;
      }
   }
   return nullptr;
}

// Every variable of the list holds what the image stores for it.
void expect_ram_matches(uint32_t list, const EepromImage & image)
{
   for (const T_IV_VarListEntry * var = gat_IV_DataLists[list].pt_VarList; var->u8_Type != IV_TYPE_END; ++var)
   {
      if (var->u8_Type != IV_TYPE_CRC)
      {
         EXPECT_EQ(ram_of(*var), ram_bytes_for(*var, image.bytes.data() + var->u32_Address))
            << kLists[list].name << " variable at " << var->u32_Address;
      }
   }
}

std::vector<uint8_t> slice(const std::vector<uint8_t> & bytes, uint32_t from, uint32_t to)
{
   return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
}

class ListAccess : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      store(EepromImage());
      ASSERT_EQ(zel_iv_init(g_target, g_driver, path.c_str()), C_NO_ERR);
      // The file is rewritten in place by store(): one descriptor for the test.
      g_target.sn_File = zel_iv_open(g_target, path.c_str(), true);
      ASSERT_GE(g_target.sn_File, 0);
      clear_ram();
   }

   void TearDown() override
   {
      (void)close(g_target.sn_File);
      g_target.sn_File = -1;
      clear_ram();
   }

   void store(const std::vector<uint8_t> & bytes)
   {
      dir.write("eeprom.bin", bytes);
   }
   void store(const EepromImage & image)
   {
      store(image.bytes);
   }
   std::vector<uint8_t> stored() const
   {
      return dir.read_bytes("eeprom.bin");
   }

   TempDir dir;
   std::string path = dir.path("eeprom.bin");
};

TEST_F(ListAccess, WriteStoresLittleEndianValuesAndCrcWord)
{
   struct Case
   {
      const char * name;
      uint32_t list;
      void (*set)();
      uint32_t address;
      std::vector<uint8_t> expected;
   };
   const Case cases[] = {
      {"TABLE_IDENT",
       IV_LIST_TABLE_IDENT,
       [] {
          g_ram.t_TABLE_IDENT = {0x1020U, 0x732BU, 41U};
       },
       52U,
       {0xC5U, 0xC9U, 0x20U, 0x10U, 0x2BU, 0x73U, 0x29U, 0x00U}},
      {"UpdateReqUSB",
       IV_LIST_UPDATE_REQ_USB,
       [] { g_ram.t_UpdateReqUSB.u8_Request = 1U; },
       224U,
       {0x01U, 0x00U, 0x01U}},
      {"UpdateReqDF", IV_LIST_UPDATE_REQ_DF, [] { g_ram.t_UpdateReqDF.u8_Request = 1U; }, 256U, {0x01U, 0x00U, 0x01U}},
      {"UpdateReqTFTP",
       IV_LIST_UPDATE_REQ_TFTP,
       [] { g_ram.t_UpdateReqTFTP.u8_Request = 1U; },
       288U,
       {0x01U, 0x00U, 0x01U}},
      {"ZelEcuUpdate",
       IV_LIST_ZEL_ECU_UPDATE,
       [] {
          g_ram.t_ZelEcuUpdate = {0x0102U, 3U};
       },
       448U,
       {0x43U, 0x75U, 0x02U, 0x01U, 0x03U, 0x00U}},
      // Signed status codes and text: method, count, global status -2, then
      // the first image's name and status.
      {"UpdateStatus",
       IV_LIST_UPDATE_STATUS,
       []
       {
          g_ram.t_UpdateStatus.u8_Method = 1U;
          g_ram.t_UpdateStatus.u8_NumImages = 2U;
          g_ram.t_UpdateStatus.s16_GlobalStatus = -2;
          std::memcpy(g_ram.t_UpdateStatus.at_Images[0].acn_Name, "ab", 2U);
          g_ram.t_UpdateStatus.at_Images[0].s16_Status = 0x0201;
       },
       322U,
       {0x01U, 0x02U, 0xFEU, 0xFFU, 'a', 'b', 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0U, 0x01U, 0x02U}},
      {"SYSTEM",
       IV_LIST_SYSTEM,
       []
       {
          g_ram.t_SYSTEM.u8_Year = 0x12U;
          g_ram.t_SYSTEM.u32_ArticleNo = 0x11223344U;
          std::memcpy(g_ram.t_SYSTEM.acn_DeviceType, "Y_RB8", 5U);
       },
       62U,
       {0x12U, 0U, 0U, 0U, 0U, 0U, 0x44U, 0x33U, 0x22U, 0x11U, 'Y', '_', 'R', 'B', '8', 0U}},
   };

   for (const Case & c : cases)
   {
      SCOPED_TRACE(c.name);
      const EepromImage before = patterned_image();
      store(before);
      clear_ram();
      c.set();

      EXPECT_EQ(IVIF_eep_write_list(g_driver, g_ram, c.list), C_NO_ERR);

      const std::vector<uint8_t> after = stored();
      ASSERT_EQ(after.size(), before.bytes.size());
      EXPECT_EQ(slice(after, c.address, c.address + static_cast<uint32_t>(c.expected.size())), c.expected);
      // The CRC word matches the bytes of the whole list.
      EepromImage written;
      written.bytes = after;
      EXPECT_EQ(written.le16(kLists[c.list].crc), written.crc_of(c.list));
      // Nothing outside the list changed; inside it, nothing was left over.
      for (uint32_t a = 0U; a < after.size(); ++a)
      {
         const bool inside = (a >= kLists[c.list].crc) && (a < kLists[c.list].end);
         if (!inside)
         {
            ASSERT_EQ(after[a], before.bytes[a]) << "byte " << a << " outside the list";
         }
         else if (a >= c.address + c.expected.size())
         {
            ASSERT_EQ(after[a], 0U) << "byte " << a << " inside the list";
         }
      }

      // Reading the stored list back gives the same RAM image.
      const EepromImage expected_ram = written;
      clear_ram(0xEEU);
      EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, c.list), C_NO_ERR);
      expect_ram_matches(c.list, expected_ram);
   }
}

TEST_F(ListAccess, ReadsTableIdentWords)
{
   store(EepromImage().put(52U, {0xC5U, 0xC9U, 0x20U, 0x10U, 0x2BU, 0x73U, 0x29U, 0x00U}));
   EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_TABLE_IDENT), C_NO_ERR);
   EXPECT_EQ(g_ram.t_TABLE_IDENT.u16_DataVersion, 0x1020U);
   EXPECT_EQ(g_ram.t_TABLE_IDENT.u16_ProjectChecksum, 0x732BU);
   EXPECT_EQ(g_ram.t_TABLE_IDENT.u16_NumEntries, 41U);
}

TEST_F(ListAccess, ReadsSystemWithOnlyDeviceType)
{
   store(EepromImage().put(60U, {0x58U, 0x7FU}).put_text(72U, "Y_RB8"));
   clear_ram(0xEEU);
   EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
   EXPECT_STREQ(g_ram.t_SYSTEM.acn_DeviceType, "Y_RB8");
   EXPECT_EQ(g_ram.t_SYSTEM.u32_ArticleNo, 0U);
   EXPECT_EQ(g_ram.t_SYSTEM.u8_Year, 0U);
   EXPECT_EQ(g_ram.t_SYSTEM.au8_Reserved[90], 0U);
}

TEST_F(ListAccess, ZeroFilledEepromReadsEveryListClean)
{
   clear_ram(0xEEU);
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      SCOPED_TRACE(kLists[list].name);
      EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_NO_ERR);
      expect_ram_matches(list, EepromImage());
   }
}

TEST_F(ListAccess, ProductionImageReadsEveryList)
{
   const EepromImage image = production_image();
   store(image);
   clear_ram(0xEEU);
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      SCOPED_TRACE(kLists[list].name);
      EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_NO_ERR);
      expect_ram_matches(list, image);
   }
   EXPECT_EQ(g_ram.t_SYSTEM.u32_ArticleNo, 1234567U);
   EXPECT_EQ(g_ram.t_SYSTEM.u16_TestCounter, 3U);
   EXPECT_EQ(g_ram.t_UpdateStatus.s16_GlobalStatus, 100);
   EXPECT_EQ(g_ram.t_UpdateStatus.at_Images[1].s16_Status, 101);
   EXPECT_STREQ(g_ram.t_UpdateStatus.at_Images[1].acn_Name, "rootfs");
   EXPECT_EQ(g_ram.t_ZelEcuUpdate.u16_Status, 0x0102U);
}

TEST_F(ListAccess, ListsWrittenFromRamMatchTheImageTheyWereReadFrom)
{
   const EepromImage image = production_image();
   store(image);
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_NO_ERR) << kLists[list].name;
   }

   const EepromImage before = patterned_image();
   store(before);
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      SCOPED_TRACE(kLists[list].name);
      EXPECT_EQ(IVIF_eep_write_list(g_driver, g_ram, list), C_NO_ERR);
      const std::vector<uint8_t> after = stored();
      ASSERT_EQ(after.size(), before.bytes.size());
      for (uint32_t a = 0U; a < after.size(); ++a)
      {
         // Lists written so far hold the production bytes, the rest is untouched.
         bool written = false;
         for (uint32_t done = 0U; done <= list; ++done)
         {
            written = written || ((a >= kLists[done].crc) && (a < kLists[done].end));
         }
         ASSERT_EQ(after[a], written ? image.bytes[a] : before.bytes[a]) << "byte " << a;
      }
   }
}

TEST_F(ListAccess, AnyChangedByteInAListIsAChecksumError)
{
   const EepromImage good = production_image();
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      for (uint32_t address = kLists[list].crc; address < kLists[list].end; ++address)
      {
         SCOPED_TRACE(std::string(kLists[list].name) + " byte " + std::to_string(address));
         EepromImage damaged = good;
         damaged.bytes[address] ^= 0x01U;
         store(damaged);
         clear_ram(0xEEU);

         ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_CHECKSUM);
         // The RAM image holds what was read, the changed byte included.
         expect_ram_matches(list, damaged);
         const T_IV_VarListEntry * var = variable_at(list, address);
         if (var != nullptr)
         {
            EXPECT_NE(ram_of(*var), ram_bytes_for(*var, good.bytes.data() + var->u32_Address));
         }
      }
   }
}

TEST_F(ListAccess, TruncatedFileFailsTheReadPartWay)
{
   // The file ends inside SYSTEM's company id (98 to 102).
   const EepromImage image = production_image();
   store(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + 100));
   clear_ram(0xEEU);

   EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NOACT);
   // Variables before the end of the file were read and converted.
   EXPECT_EQ(g_ram.t_SYSTEM.u8_Year, 0x12U);
   EXPECT_EQ(g_ram.t_SYSTEM.u32_ArticleNo, 1234567U);
   EXPECT_STREQ(g_ram.t_SYSTEM.acn_DeviceType, "Y_RB8");
   EXPECT_EQ(g_ram.t_SYSTEM.u16_TestState, 1U);
   EXPECT_EQ(g_ram.t_SYSTEM.u16_TestCounter, 3U);
   // Nothing after the failing variable was attempted.
   EXPECT_EQ(g_ram.t_SYSTEM.acn_ArticleVersion[0], static_cast<char>(0xEE));
   EXPECT_EQ(g_ram.t_SYSTEM.au8_Reserved[0], 0xEEU);

   // A list wholly inside the file still reads; one wholly beyond it fails.
   EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_TABLE_IDENT), C_NO_ERR);
   EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_ZEL_ECU_UPDATE), C_NOACT);
}

// Writes through the real file callback, failing on one chosen call.
int g_write_calls = 0;
int g_fail_write_on = -1;
int32_t failing_write(void * context, uint32_t address, uint32_t length, const uint8_t * buffer)
{
   if (g_write_calls++ == g_fail_write_on)
   {
      return C_NOACT;
   }
   return m_eep_drv_write(context, address, length, buffer);
}

TEST_F(ListAccess, InterruptedWriteKeepsOldCrcWord)
{
   struct Case
   {
      int fail_on;  // 0 status, 1 counter, 2 CRC word
      std::vector<uint8_t> stored;
      int32_t read_result;
   };
   // Before: status 0x0102, counter 3. Written: status 0x0555, counter 9.
   const Case cases[] = {
      {0, {0x43U, 0x75U, 0x02U, 0x01U, 0x03U, 0x00U}, C_NO_ERR},
      {1, {0x43U, 0x75U, 0x55U, 0x05U, 0x03U, 0x00U}, C_CHECKSUM},
      {2, {0x43U, 0x75U, 0x55U, 0x05U, 0x09U, 0x00U}, C_CHECKSUM},
   };
   const uint8_t cpu = (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
   for (const Case & c : cases)
   {
      SCOPED_TRACE("failing write " + std::to_string(c.fail_on));
      store(production_image());
      ASSERT_EQ(IVIF_eep_drv_init(g_driver, &m_eep_drv_read, &failing_write, &m_eep_calc_crc, &g_target, cpu),
                C_NO_ERR);
      g_write_calls = 0;
      g_fail_write_on = c.fail_on;
      g_ram.t_ZelEcuUpdate = {0x0555U, 9U};

      EXPECT_EQ(IVIF_eep_write_list(g_driver, g_ram, IV_LIST_ZEL_ECU_UPDATE), C_NOACT);
      EXPECT_EQ(g_write_calls, c.fail_on + 1) << "writes after the failing one";
      EXPECT_EQ(slice(stored(), 448U, 454U), c.stored);
      EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_ZEL_ECU_UPDATE), c.read_result);
   }
   ASSERT_EQ(zel_iv_init(g_target, g_driver, path.c_str()), C_NO_ERR);
}

// A sealed write opens the seal byte before anything else and closes it
// with its value last; no write between touches it, and the list ends as a
// plain write leaves it. A seal outside the list's variables writes nothing.
struct WriteCall
{
   uint32_t address;
   uint32_t length;
   std::vector<uint8_t> data;
};
std::vector<WriteCall> g_write_log;
int32_t recording_write(void * context, uint32_t address, uint32_t length, const uint8_t * buffer)
{
   g_write_log.push_back({address, length, std::vector<uint8_t>(buffer, buffer + length)});
   return m_eep_drv_write(context, address, length, buffer);
}

TEST_F(ListAccess, SealedWriteOpensTheSealFirstAndClosesItLast)
{
   struct Case
   {
      uint32_t list;
      uint32_t seal;
      int32_t result;
   };
   const Case cases[] = {
      {IV_LIST_SYSTEM, 72U, C_NO_ERR},           // first byte of a text
      {IV_LIST_SYSTEM, 62U, C_NO_ERR},           // a one-byte variable
      {IV_LIST_SYSTEM, 160U, C_NO_ERR},          // inside a value of several chunks
      {IV_LIST_SYSTEM, 219U, C_NO_ERR},          // the list's last byte
      {IV_LIST_ZEL_ECU_UPDATE, 451U, C_NO_ERR},  // high byte of a word
      {IV_LIST_SYSTEM, 60U, C_CONFIG},           // the CRC word
      {IV_LIST_SYSTEM, 300U, C_CONFIG},          // another list's byte
   };
   const uint8_t cpu = (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
   const EepromImage image = production_image();
   for (const Case & c : cases)
   {
      SCOPED_TRACE(std::string(kLists[c.list].name) + " sealed at " + std::to_string(c.seal));
      store(image);
      ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, c.list), C_NO_ERR);
      const EepromImage before = patterned_image();
      store(before);
      ASSERT_EQ(IVIF_eep_drv_init(g_driver, &m_eep_drv_read, &recording_write, &m_eep_calc_crc, &g_target, cpu),
                C_NO_ERR);
      g_write_log.clear();

      EXPECT_EQ(IVIF_eep_write_list_sealed(g_driver, g_ram, c.list, c.seal, 0x5AU), c.result);
      ASSERT_EQ(zel_iv_init(g_target, g_driver, path.c_str()), C_NO_ERR);
      if (c.result != C_NO_ERR)
      {
         EXPECT_TRUE(g_write_log.empty());
         EXPECT_EQ(stored(), before.bytes);
         continue;
      }
      ASSERT_GE(g_write_log.size(), 3U);
      EXPECT_EQ(g_write_log.front().address, c.seal);
      EXPECT_EQ(g_write_log.front().data, std::vector<uint8_t>{0x5AU});
      EXPECT_EQ(g_write_log.back().address, c.seal);
      EXPECT_EQ(g_write_log.back().data, std::vector<uint8_t>{image.bytes[c.seal]});
      for (size_t call = 1U; call + 1U < g_write_log.size(); ++call)
      {
         const WriteCall & w = g_write_log[call];
         EXPECT_FALSE((c.seal >= w.address) && (c.seal < w.address + w.length)) << "write " << call;
      }
      // The CRC word goes just before the seal is closed.
      EXPECT_EQ(g_write_log[g_write_log.size() - 2U].address, kLists[c.list].crc);
      const std::vector<uint8_t> after = stored();
      for (uint32_t a = 0U; a < after.size(); ++a)
      {
         const bool in_list = (a >= kLists[c.list].crc) && (a < kLists[c.list].end);
         ASSERT_EQ(after[a], in_list ? image.bytes[a] : before.bytes[a]) << "byte " << a;
      }
   }
}

// Read-back verification compares what the EEPROM holds with what writing
// the RAM images stores; it must catch any single byte the EEPROM did not
// store, CRC word included, and leave RAM as it was.
TEST_F(ListAccess, VerifyFindsAnyByteTheEepromDidNotStore)
{
   const EepromImage good = production_image();
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      store(good);
      ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_NO_ERR);
      EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, list), C_NO_ERR) << kLists[list].name;
      for (uint32_t address = kLists[list].crc; address < kLists[list].end; ++address)
      {
         SCOPED_TRACE(std::string(kLists[list].name) + " byte " + std::to_string(address));
         EepromImage damaged = good;
         damaged.bytes[address] ^= 0x80U;
         store(damaged);

         EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, list), C_RD_WR);
         expect_ram_matches(list, good);
      }
   }
}

// The reserved bytes of SYSTEM span several chunks; each chunk is compared
// with its own part of the list, not with the first.
TEST_F(ListAccess, VerifyComparesEveryChunkOfALongValue)
{
   EepromImage image = production_image();
   for (uint32_t offset = 0U; offset < 91U; ++offset)
   {
      image.put_u8(129U + offset, static_cast<uint8_t>(offset * 7U + 1U));
   }
   store(image.seal(kListSystem));
   ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
   EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
}

// Reads (address, length) pairs through the real file callback.
std::vector<std::pair<uint32_t, uint32_t>> g_reads;
int32_t recording_read(void * context, uint32_t address, uint32_t length, uint8_t * buffer)
{
   g_reads.emplace_back(address, length);
   return m_eep_drv_read(context, address, length, buffer);
}

TEST_F(ListAccess, VerifyReadsInTheListReadsChunks)
{
   store(production_image());
   const uint8_t cpu = (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
   ASSERT_EQ(IVIF_eep_drv_init(g_driver, &recording_read, &m_eep_drv_write, &m_eep_calc_crc, &g_target, cpu), C_NO_ERR);
   g_reads.clear();
   ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
   const std::vector<std::pair<uint32_t, uint32_t>> list_reads = g_reads;
   g_reads.clear();

   EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
   EXPECT_EQ(g_reads, list_reads);
   EXPECT_EQ(list_reads.size(), 16U);
   ASSERT_EQ(zel_iv_init(g_target, g_driver, path.c_str()), C_NO_ERR);
}

TEST_F(ListAccess, VerifyGivesTheFailedReadsResult)
{
   const EepromImage image = production_image();
   store(image);
   ASSERT_EQ(IVIF_eep_read_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NO_ERR);
   // The file ends inside SYSTEM's company id.
   store(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + 100));
   EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, IV_LIST_SYSTEM), C_NOACT);
}

TEST_F(ListAccess, ListsOffTheEepromAreRejected)
{
   const EepromImage image = production_image();
   store(image);
   for (const uint32_t list : {7U, 8U, 100U, 0xFFFFFFFFU})
   {
      SCOPED_TRACE(list);
      EXPECT_EQ(IVIF_eep_read_list(g_driver, g_ram, list), C_CONFIG);
      EXPECT_EQ(IVIF_eep_write_list(g_driver, g_ram, list), C_CONFIG);
      EXPECT_EQ(IVIF_eep_read_value(g_driver, g_ram, list, 0U), C_CONFIG);
      EXPECT_EQ(IVIF_eep_write_value(g_driver, g_ram, list, 0U), C_CONFIG);
      EXPECT_EQ(IVIF_eep_verify_list(g_driver, g_ram, list), C_CONFIG);
   }
   EXPECT_EQ(stored(), image.bytes);
}

TEST_F(ListAccess, ValueAccessRefusesListsWithCrc)
{
   const EepromImage image = production_image();
   store(image);
   g_ram.t_ZelEcuUpdate = {0x0555U, 9U};
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      for (const uint16_t index : {0U, 1U})
      {
         SCOPED_TRACE(std::string(kLists[list].name) + " value " + std::to_string(index));
         EXPECT_EQ(IVIF_eep_read_value(g_driver, g_ram, list, index), C_CONFIG);
         EXPECT_EQ(IVIF_eep_write_value(g_driver, g_ram, list, index), C_CONFIG);
      }
   }
   EXPECT_EQ(stored(), image.bytes);
   EXPECT_EQ(g_ram.t_ZelEcuUpdate.u16_Status, 0x0555U);
   EXPECT_EQ(g_ram.t_ZelEcuUpdate.u16_Counter, 9U);
}
}  // namespace
