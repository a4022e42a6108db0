// The public C interface (include/zel_eep.h) on the access layer and the
// image model.
#include "zel_eep.h"

// Maps each result code of the C interface to a fixed phrase. The phrases are string literals, so
// the caller never frees them and they stay valid whatever happens to any handle. Any value not
// listed here falls to the default.
extern "C" const char * zel_eep_strerror(const int osn_Error)
{
   switch (osn_Error)
   {
   case ZEL_EEP_OK:
      return "success";
   case ZEL_EEP_E_INPUT:
      return "bad input";
   case ZEL_EEP_E_IDENTITY:
      return "the unit's identity; changed only with ZEL_EEP_IDENTITY";
   case ZEL_EEP_E_BUSY:
      return "resource busy";
   case ZEL_EEP_E_CONFIG:
      return "configuration or lock file error";
   case ZEL_EEP_E_DEVICE:
      return "EEPROM or image file access failed";
   case ZEL_EEP_E_PROTECTION:
      return "the write protection could not be lifted or restored";
   case ZEL_EEP_E_VERIFY:
      return "a written list read back different";
   case ZEL_EEP_E_DAMAGED:
      return "a list is damaged or erased where its content is needed";
   // These three codes have no counterpart among the E_CommitResult values that the model's
   // commits return.
   case ZEL_EEP_E_NOMEM:
      return "out of memory";
   case ZEL_EEP_E_STATE:
      return "not possible in the handle's state";
   case ZEL_EEP_E_SPACE:
      return "buffer too small";
   default:
      return "unknown error";
   }
}
