// -f all: checks the TABLE_IDENT and SYSTEM lists and repairs their CRCs.
// A damaged TABLE_IDENT list is rebuilt from the data set's identity; a
// damaged SYSTEM list keeps its content and gets a fresh CRC only when the
// content looks like production data. Reads bypass the SYSTEM tolerance of
// the guarded read; writes run inside the lock-file handshake.
#include <cstdio>
#include <cstring>

#include "iv_target.h"
#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
// The EEPROM may be read but not written: the lists are reported as they
// are, and a rewrite one needs is not tried.
bool mq_ReadOnly = false;

// A rewrite's result: the write's, or "no activity" for an EEPROM that may
// not be written.
int32_t m_rewrite(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   return mq_ReadOnly ? C_NOACT : m_eep_write_list(ort_Access, ou32_List);
}

uint16_t m_total_count()
{
   uint16_t u16_Sum = 0U;
   for (const T_IV_DataListEntry * pt_Row = gat_IV_DataLists; pt_Row->pt_VarList != nullptr; ++pt_Row)
   {
      u16_Sum = static_cast<uint16_t>(u16_Sum + pt_Row->u16_Count);
   }
   return u16_Sum;
}

// Reports on TABLE_IDENT; never decides the exit status.
void m_repair_table_ident(T_EepAccess & ort_Access)
{
   std::printf("List \"TABLE_IDENT\" ");
   const int32_t s32_Read = m_eep_read_list_exact(ort_Access, IV_LIST_TABLE_IDENT);
   if (s32_Read == C_NO_ERR)
   {
      std::printf("read without errors\n");
   }
   else if (s32_Read == C_CHECKSUM)
   {
      ort_Access.t_Ram.t_TABLE_IDENT.u16_DataVersion = gu16_IV_DataVersion;
      ort_Access.t_Ram.t_TABLE_IDENT.u16_ProjectChecksum = gu16_IV_ProjectChecksum;
      ort_Access.t_Ram.t_TABLE_IDENT.u16_NumEntries = m_total_count();
      std::printf("has CRC errors, rewrite: ret=%i\n", static_cast<int>(m_rewrite(ort_Access, IV_LIST_TABLE_IDENT)));
   }
   else
   {
      std::printf("could not be read, doing nothing: ret=%i\n", static_cast<int>(s32_Read));
   }
}

int m_repair_system(T_EepAccess & ort_Access)
{
   std::printf("List \"SYSTEM\" ");
   const int32_t s32_Read = m_eep_read_list_exact(ort_Access, IV_LIST_SYSTEM);
   if (s32_Read == C_NO_ERR)
   {
      std::printf("read without errors\n");
      return 0;
   }
   if (s32_Read != C_CHECKSUM)
   {
      std::printf("could not be read, doing nothing: ret=%i\n", static_cast<int>(s32_Read));
      return 1;
   }
   if (!m_system_is_plausible(ort_Access.t_Ram, 7U, 13U))
   {
      std::printf("contains invalid data, no recovery possible: Year=%u, Type=%.16s\n",
                  m_bcd(ort_Access.t_Ram.t_SYSTEM.u8_Year), ort_Access.t_Ram.t_SYSTEM.acn_DeviceType);
      return 1;
   }
   const int32_t s32_Write = m_rewrite(ort_Access, IV_LIST_SYSTEM);
   std::printf("has CRC errors, rewrite: ret=%i\n", static_cast<int>(s32_Write));
   // A protection that was not lifted or restored is said after the code.
   if ((s32_Write != C_NO_ERR) && m_failure_at_protection(ort_Access))
   {
      m_print_failure_detail(ort_Access);
   }
   return (s32_Write == C_NO_ERR) ? 0 : 1;
}
}  // namespace

int m_cmd_repair(T_EepAccess & ort_Access, const char * const opcn_Entry)
{
   if (std::strcmp(opcn_Entry, "all") != 0)
   {
      std::printf("error: invalid entry name: %s\n", opcn_Entry);
      return 1;
   }
   // An EEPROM that cannot be written is said once, before the report;
   // its lists are then read under a reader's lock, so that each line
   // says what the list holds, and the run fails all the same.
   if (m_instance_lock(ort_Access.t_Lock, ort_Access.t_Target) == C_NOACT)
   {
      m_failure_note(ort_Access, E_AccessFailure::eFILE, IV_LIST_TABLE_IDENT);
      m_print_failure_detail(ort_Access);
      m_instance_lock_setup(ort_Access.t_Lock, ort_Access.t_Target.acn_Path, false);
      mq_ReadOnly = true;
   }
   m_repair_table_ident(ort_Access);
   const int sn_Status = m_repair_system(ort_Access);
   return mq_ReadOnly ? 1 : sn_Status;
}
