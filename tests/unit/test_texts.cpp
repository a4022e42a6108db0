// Names and texts of result codes, update status codes and update methods,
// and the fallbacks for numbers outside the tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "zel_update_err.h"

namespace
{
struct Row
{
   int32_t code;
   const char * name;
   const char * text;
};

// Result codes run from 0 down to -11 with no gaps. Texts are compared byte for byte, so the
// spelling "overfow" has to match the table exactly.
const std::vector<Row> kResultCodes = {
   {0, "C_NO_ERR", "no error"},
   {-1, "C_UNKNOWN_ERR", "unknown error"},
   {-2, "C_WARN", "warning"},
   {-3, "C_DEFAULT", "default"},
   {-4, "C_BUSY", "resource busy"},
   {-5, "C_RANGE", "out of range"},
   {-6, "C_OVERFLOW", "overfow"},
   {-7, "C_RD_WR", "read / write error"},
   {-8, "C_NOACT", "no activity"},
   {-9, "C_COM", "communication error"},
   {-10, "C_CONFIG", "configuration error"},
   {-11, "C_CHECKSUM", "checksum error"},
};

// Status codes leave gaps at 2, 11 to 99, 105 to 109 and above 111, and the fallback test probes
// several of these gaps.
const std::vector<Row> kUpdateStatus = {
   {0, "UNKNOWN", "unknown error status"},
   {1, "SUCCESS", "updated finished successfully"},
   {3, "MOUNT_ERR", "could not mount storage device"},
   {4, "NOFILE_ERR", "update file not found or no filename defined"},
   {5, "RDFILE_ERR", "could not load file to RAM"},
   {6, "FORMAT_ERR", "update file format error"},
   {7, "PSWDNODE_ERR", "password node not found in image or CRC error"},
   {8, "PSWDUNDEF_ERR", "password not defined in environment"},
   {9, "PSWDMATCH_ERR", "password does not match"},
   {10, "IMAGE_ERR", "error while processing a image"},
   {100, "FLASHED", "image flashed successfully"},
   {101, "UPTODATE", "flash data already up to date"},
   {102, "IMG_CRC_ERR", "CRC error in image"},
   {103, "PARAM_ERR", "image parameter invalid"},
   {104, "FLASH_ERR", "error during flashing the image"},
   {110, "SCRIPT_NOERR", "uboot script executed without error"},
   {111, "SCRIPT_ERR", "uboot script execution failed"},
};

// Method codes equal their row positions 0 to 3. The method look-up needs this because it indexes
// the table by code instead of searching it.
const std::vector<Row> kMethods = {
   {0, "NONE", "no update"},
   {1, "USB", "update via USB"},
   {2, "DF", "upate via dataflash"},
   {3, "TFTP", "update via TFTP download"},
};

// Compares a table with the expected rows position by position, checking code, name and text of
// each.
void expect_table(const T_ZelCodeText * table, uint32_t count, const std::vector<Row> & expected)
{
   // ASSERT_EQ returns from this helper when the counts differ, so the loop never reads past a
   // shorter table.
   ASSERT_EQ(count, expected.size());
   for (size_t i = 0U; i < expected.size(); ++i)
   {
      // Each failure is labelled with the expected name, e.g. "C_COM", so a shifted row shows
      // which one moved.
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(table[i].s32_Code, expected[i].code);
      EXPECT_STREQ(table[i].pcn_Name, expected[i].name);
      EXPECT_STREQ(table[i].pcn_Text, expected[i].text);
   }
}

// Checks that both look-up functions of a table find each expected code and return that row's name
// and text.
void expect_look_ups(const std::vector<Row> & rows, const char * (*name_of)(int32_t), const char * (*text_of)(int32_t))
{
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.code);
      EXPECT_STREQ(name_of(row.code), row.name);
      EXPECT_STREQ(text_of(row.code), row.text);
   }
}
}  // namespace

// Position matters here: if a row moved within the method table, its code would return another
// row's texts.
TEST(CodeTexts, TablesHoldEveryRowInOrder)
{
   {
      SCOPED_TRACE("result codes");
      expect_table(mat_ZelErrors, mu32_ZelErrorCount, kResultCodes);
   }
   {
      SCOPED_TRACE("update status");
      expect_table(mat_UpdateErrors, mu32_UpdateErrorCount, kUpdateStatus);
   }
   {
      SCOPED_TRACE("update methods");
      expect_table(mat_UpdateMethods, mu32_UpdateMethodCount, kMethods);
   }
}

// Goes through the public look-ups rather than the arrays, so it covers both the linear search and
// the direct indexing of methods.
TEST(CodeTexts, LookUpsFindEveryRow)
{
   {
      SCOPED_TRACE("result codes");
      expect_look_ups(kResultCodes, get_zel_error_code, get_zel_error_text);
   }
   {
      SCOPED_TRACE("update status");
      expect_look_ups(kUpdateStatus, zel_update_get_error_code, zel_update_get_error_text);
   }
   {
      SCOPED_TRACE("update methods");
      expect_look_ups(kMethods, zel_update_get_method_code, zel_update_get_method_text);
   }
}

// Result codes and update status codes share the error fallbacks, while methods have their own
// text. Both fallback names are the same word.
TEST(CodeTexts, FallbackTexts)
{
   EXPECT_STREQ(mpcn_UndefinedErrorText, "undefined error code");
   EXPECT_STREQ(mpcn_UndefinedErrorCode, "UNDEFINED");
   EXPECT_STREQ(mpcn_UndefinedMethodText, "undefined update method");
   EXPECT_STREQ(mpcn_UndefinedMethodCode, "UNDEFINED");
}

// Numbers outside a table: neighbours of its rows, codes of the other table,
// and values that would hit a row if they were cut to 16 or 8 bits.
TEST(CodeTexts, NumbersOutsideTheTablesFallBack)
{
   // Converting 0xFFFF to a signed 16-bit value gives -1 under two's-complement conversion.
   // Widened to int32_t it stays -1, which is a result code but no status code.
   const int16_t stored_ffff = static_cast<int16_t>(0xFFFFU);
   struct Case
   {
      const char * table;
      int32_t code;
      const char * (*name_of)(int32_t);
      const char * (*text_of)(int32_t);
      const char * fallback_text;
   };
   // -12, 11, 99, 105, 112 and 4 are neighbours of rows. 1, 5 and 100 exist only as status codes,
   // and -11 only as a result code. Cut to 16 bits, 0x10000, 0x10001 and 0x10064 would give 0, 1
   // and 100, and cut to 8 bits, 256 would give 0, all of which are rows.
   const Case cases[] = {
      {"result", -12, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"result", 1, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"result", 5, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"result", 100, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"result", INT32_MIN, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"result", 0x10000, get_zel_error_code, get_zel_error_text, "undefined error code"},
      {"status", 2, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", stored_ffff, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", -11, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 11, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 99, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 105, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 112, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 0x10001, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", 0x10064, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"status", INT32_MAX, zel_update_get_error_code, zel_update_get_error_text, "undefined error code"},
      {"method", -1, zel_update_get_method_code, zel_update_get_method_text, "undefined update method"},
      {"method", 4, zel_update_get_method_code, zel_update_get_method_text, "undefined update method"},
      {"method", 256, zel_update_get_method_code, zel_update_get_method_text, "undefined update method"},
      {"method", INT32_MIN, zel_update_get_method_code, zel_update_get_method_text, "undefined update method"},
      {"method", INT32_MAX, zel_update_get_method_code, zel_update_get_method_text, "undefined update method"},
   };
   for (const Case & c : cases)
   {
      SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.code));
      // The name fallback is "UNDEFINED" for all three tables, so only the text fallback varies
      // per case.
      EXPECT_STREQ(c.name_of(c.code), "UNDEFINED");
      EXPECT_STREQ(c.text_of(c.code), c.fallback_text);
   }
}
