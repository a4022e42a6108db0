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
// "error: PLACE: WHAT" and the other lines of the tool, as this program's
// error lines; the one line without a place is about the lock file.
void m_to_stderr_line(T_EepAccess & ort_Access, const char * const opcn_Line)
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
      m_error(ort_Access, (ort_Access.acn_LockFile[0] != '\0') ? ort_Access.acn_LockFile : "configuration", pcn_Line);
      return;
   }
   m_error(ort_Access, std::string(pcn_Line, pcn_Colon), pcn_Colon + 2);
}

// The access layer that calls this is never unwound: out of memory, the
// line is said in the fewest words.
void m_to_stderr(void * const opv_Access, const char * const opcn_Line)
{
   T_EepAccess & rt_Access = *static_cast<T_EepAccess *>(opv_Access);
   try
   {
      m_to_stderr_line(rt_Access, opcn_Line);
   }
   catch (const std::bad_alloc &)
   {
      const T_MessageSink & rt_Sink = rt_Access.t_ModelMessages;
      if (rt_Sink.pr_Line != nullptr)
      {
         rt_Sink.pr_Line(rt_Sink.pv_Owner, "out of memory");
      }
   }
}

// The model's names of the lists, made once (C++ makes that once whatever
// the threads) and never changed.
const char * const * m_model_list_names()
{
   struct T_Names
   {
      const char * apcn_Name[IV_LIST_COUNT];
   };
   static const T_Names t_Names = []()
   {
      T_Names t_Made = {};
      for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
      {
         t_Made.apcn_Name[u32_List] = gat_ImageLists[u32_List].pcn_Name;
      }
      return t_Made;
   }();
   return t_Names.apcn_Name;
}
}  // namespace

void m_route_tool_messages(T_EepAccess & ort_Access)
{
   ort_Access.t_Messages.pr_Line = &m_to_stderr;
   ort_Access.t_Messages.pv_Owner = &ort_Access;
   ort_Access.ppcn_ListNames = m_model_list_names();
}

bool m_live_paths(T_EepAccess & ort_Access, std::string & orc_Path, const char * const opcn_Conf)
{
   m_route_tool_messages(ort_Access);
   char acn_EepromPath[gu32_ConfValueSize];
   if ((m_get_config_entry(ort_Access.t_Messages, "eeprom_file", acn_EepromPath, opcn_Conf) != C_NO_ERR) ||
       (m_get_config_entry(ort_Access.t_Messages, "lock_file", ort_Access.acn_LockFile, opcn_Conf) != C_NO_ERR))
   {
      return false;
   }
   orc_Path = acn_EepromPath;
   return true;
}
