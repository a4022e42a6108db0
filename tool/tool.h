// The command line of the tool: its commands and texts, on the access layer.
#ifndef ZEL_EEP_TOOL_H
#define ZEL_EEP_TOOL_H

#include "access.h"

void m_print_usage();
void m_print_version();

// Commands; each returns the tool's exit status.
int m_cmd_read(const char * opcn_Entry);
int m_cmd_write(const char * opcn_Entry, const char * opcn_Value);
int m_cmd_repair(const char * opcn_Entry);

#endif
