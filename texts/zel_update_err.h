// Names and texts of result codes, update status codes and update methods.
// Each look-up falls back to a fixed text for numbers not in its table.
#ifndef ZEL_UPDATE_ERR_H
#define ZEL_UPDATE_ERR_H

#include <cstdint>

struct T_ZelCodeText
{
   int32_t s32_Code;
   const char * pcn_Name;
   const char * pcn_Text;
};

extern const T_ZelCodeText mat_ZelErrors[];
extern const T_ZelCodeText mat_UpdateErrors[];
extern const T_ZelCodeText mat_UpdateMethods[];
extern const uint32_t mu32_ZelErrorCount;
extern const uint32_t mu32_UpdateErrorCount;
extern const uint32_t mu32_UpdateMethodCount;
extern const char * const mpcn_UndefinedErrorText;
extern const char * const mpcn_UndefinedErrorCode;
extern const char * const mpcn_UndefinedMethodText;
extern const char * const mpcn_UndefinedMethodCode;

// Result codes of the tool's layers.
const char * get_zel_error_text(int32_t os32_Code);
const char * get_zel_error_code(int32_t os32_Code);
// Update status codes as an updater stores them (widen signed 16-bit first).
const char * zel_update_get_error_text(int32_t os32_Code);
const char * zel_update_get_error_code(int32_t os32_Code);
// Update methods 0 to 3.
const char * zel_update_get_method_text(int32_t os32_Method);
const char * zel_update_get_method_code(int32_t os32_Method);

#endif
