// The texts are matched by scripts and people: they stay exactly as they
// are, misspellings included.
#include "zel_update_err.h"

// This table is searched linearly, so row order does not change the result unless a code appears
// twice, in which case the first row wins.
const T_ZelCodeText mat_ZelErrors[] = {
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

// Also searched linearly. Codes need not be contiguous, and a gap such as 2 simply finds no row.
const T_ZelCodeText mat_UpdateErrors[] = {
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

// This table is indexed directly by method number, so the row at position n must carry code n. The
// look-up never reads the s32_Code of these rows.
const T_ZelCodeText mat_UpdateMethods[] = {
   {0, "NONE", "no update"},
   {1, "USB", "update via USB"},
   {2, "DF", "upate via dataflash"},
   {3, "TFTP", "update via TFTP download"},
};

// The counts are exported as values because the header declares the arrays without a bound, so
// other files cannot apply sizeof to them.
const uint32_t mu32_ZelErrorCount = sizeof(mat_ZelErrors) / sizeof(mat_ZelErrors[0]);
const uint32_t mu32_UpdateErrorCount = sizeof(mat_UpdateErrors) / sizeof(mat_UpdateErrors[0]);
const uint32_t mu32_UpdateMethodCount = sizeof(mat_UpdateMethods) / sizeof(mat_UpdateMethods[0]);
// Adding or removing a row stops the build here until the expected count is changed. The unit
// test's expected tables need the same row.
static_assert(sizeof(mat_ZelErrors) / sizeof(mat_ZelErrors[0]) == 12U, "12 result codes");
static_assert(sizeof(mat_UpdateErrors) / sizeof(mat_UpdateErrors[0]) == 17U, "17 update status codes");
static_assert(sizeof(mat_UpdateMethods) / sizeof(mat_UpdateMethods[0]) == 4U, "4 update methods");

// Result codes and update status codes share these two fallbacks, while methods have their own
// text.
const char * const mpcn_UndefinedErrorText = "undefined error code";
const char * const mpcn_UndefinedErrorCode = "UNDEFINED";
const char * const mpcn_UndefinedMethodText = "undefined update method";
const char * const mpcn_UndefinedMethodCode = "UNDEFINED";

namespace
{
// First row of the table whose code equals the argument, or null.
const T_ZelCodeText * m_find(const T_ZelCodeText * const opt_Table, const uint32_t ou32_Count, const int32_t os32_Code)
{
   // A count of 0 skips the loop and returns null.
   for (uint32_t u32_Row = 0U; u32_Row < ou32_Count; ++u32_Row)
   {
      if (opt_Table[u32_Row].s32_Code == os32_Code)
      {
         return &opt_Table[u32_Row];
      }
   }
   return nullptr;
}

const T_ZelCodeText * m_find_method(const int32_t os32_Method)
{
   // Negative numbers are rejected before the cast to uint32_t. After that check, e.g. 3 gives the
   // TFTP row and 4 gives null.
   if ((os32_Method < 0) || (static_cast<uint32_t>(os32_Method) >= mu32_UpdateMethodCount))
   {
      return nullptr;
   }
   return &mat_UpdateMethods[os32_Method];
}

const char * m_name_or(const T_ZelCodeText * const opt_Row, const char * const opcn_Fallback)
{
   // A null row means no match and yields the caller's fallback. Both fallbacks and table strings
   // are string literals.
   return (opt_Row != nullptr) ? opt_Row->pcn_Name : opcn_Fallback;
}

const char * m_text_or(const T_ZelCodeText * const opt_Row, const char * const opcn_Fallback)
{
   return (opt_Row != nullptr) ? opt_Row->pcn_Text : opcn_Fallback;
}
}  // namespace

const char * get_zel_error_text(const int32_t os32_Code)
{
   // Searches the result-code table, e.g. -9 gives "communication error" and -12 gives "undefined
   // error code".
   return m_text_or(m_find(mat_ZelErrors, mu32_ZelErrorCount, os32_Code), mpcn_UndefinedErrorText);
}

const char * get_zel_error_code(const int32_t os32_Code)
{
   return m_name_or(m_find(mat_ZelErrors, mu32_ZelErrorCount, os32_Code), mpcn_UndefinedErrorCode);
}

const char * zel_update_get_error_text(const int32_t os32_Code)
{
   return m_text_or(m_find(mat_UpdateErrors, mu32_UpdateErrorCount, os32_Code), mpcn_UndefinedErrorText);
}

const char * zel_update_get_error_code(const int32_t os32_Code)
{
   // Same search over the status table, e.g. 104 gives "FLASH_ERR" and 105 gives "UNDEFINED".
   return m_name_or(m_find(mat_UpdateErrors, mu32_UpdateErrorCount, os32_Code), mpcn_UndefinedErrorCode);
}

const char * zel_update_get_method_text(const int32_t os32_Method)
{
   return m_text_or(m_find_method(os32_Method), mpcn_UndefinedMethodText);
}

const char * zel_update_get_method_code(const int32_t os32_Method)
{
   // For example, 1 gives "USB", while 256 and -1 both give "UNDEFINED".
   return m_name_or(m_find_method(os32_Method), mpcn_UndefinedMethodCode);
}
