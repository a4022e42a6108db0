// The run-time directory is a build setting like the configuration path; it
// lives in this one translation unit so a test build can use another with
// the same code.
#include "access.h"

extern const char gacn_RunDir[] = ZEL_EEP_RUN_DIR;
