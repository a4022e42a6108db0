// The configuration path is the only build setting; it lives in this one
// translation unit so a test build can use another path with the same code.
#include "access.h"

extern const char gacn_ConfPath[] = ZEL_EEP_CONF_PATH;
