// The controller's own EEPROM for the image tool: the file and the lock file
// the tool's configuration names ($ZEL_EEP_CONF, else the built-in path),
// read by the tool's own configuration reader. The tool's messages (its
// configuration, lock file and access errors) go to standard error here, as
// every error of this program does: standard output holds only changes,
// shows and paths.
#include <cstdio>
#include <cstring>
#include <new>

#include "access.h"
#include "iv_target.h"
#include "model.h"
#include "zel_types.h"

namespace
{
const char * mapcn_ListNames[IV_LIST_COUNT];

// "error: PLACE: WHAT" and the other lines of the tool, as this program's
// error lines; the one line without a place is about the lock file.
void m_to_stderr_line(const char * const opcn_Line)
{
   const char * const pcn_Prefix = "error: ";
   const char * pcn_Line = opcn_Line;
   if (std::strncmp(pcn_Line, pcn_Prefix, std::strlen(pcn_Prefix)) == 0)
   {
      pcn_Line += std::strlen(pcn_Prefix);
   }
   const char * const pcn_Colon = std::strstr(pcn_Line, ": ");
   if (pcn_Colon == nullptr)
   {
      m_error((m_model_access().acn_LockFile[0] != '\0') ? m_model_access().acn_LockFile : "configuration", pcn_Line);
      return;
   }
   m_error(std::string(pcn_Line, pcn_Colon), pcn_Colon + 2);
}

// The access layer that calls this is never unwound: out of memory, the
// line is said in the fewest words.
void m_to_stderr(const char * const opcn_Line)
{
   try
   {
      m_to_stderr_line(opcn_Line);
   }
   catch (const std::bad_alloc &)
   {
      if (gpr_ModelMessage != nullptr)
      {
         gpr_ModelMessage("out of memory");
      }
   }
}

}  // namespace

void m_route_tool_messages()
{
   gpr_ToolMessage = &m_to_stderr;
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      mapcn_ListNames[u32_List] = gat_ImageLists[u32_List].pcn_Name;
   }
   gppcn_ListNames = mapcn_ListNames;
}

bool m_live_paths(std::string & orc_Path, const char * const opcn_Conf)
{
   m_route_tool_messages();
   char acn_EepromPath[gu32_ConfValueSize];
   if ((m_get_config_entry("eeprom_file", acn_EepromPath, opcn_Conf) != C_NO_ERR) ||
       (m_get_config_entry("lock_file", m_model_access().acn_LockFile, opcn_Conf) != C_NO_ERR))
   {
      return false;
   }
   orc_Path = acn_EepromPath;
   return true;
}
