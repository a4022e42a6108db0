// The command line of the tool: its commands and texts, on the access layer.
#ifndef ZEL_EEP_TOOL_H
#define ZEL_EEP_TOOL_H

#include "access.h"

void m_print_usage();
void m_print_version();

// Commands; each returns the tool's exit status. The access is the run's:
// its lists' RAM images, the EEPROM file and the driver bound to it.
int m_cmd_read(T_EepAccess & ort_Access, const char * opcn_Entry);
int m_cmd_write(T_EepAccess & ort_Access, const char * opcn_Entry, const char * opcn_Value);
int m_cmd_repair(T_EepAccess & ort_Access, const char * opcn_Entry);

#endif
