// What the access layer says: its message lines, handed to the program's
// sink, and the detail of a failed list access (which file, list and
// address, and the system's reason).
#include <cstdio>
#include <cstring>

#include "access.h"
#include "iv_target.h"
#include "zel_types.h"
#include "zel_update_err.h"

namespace
{
// Looks the list up in the access's own name table. An index at or past IV_LIST_COUNT gives "?",
// so a detail can still be printed when the noted list number is out of range.
const char * m_list_name(const T_EepAccess & orc_Access, const uint32_t ou32_List)
{
   return (ou32_List < IV_LIST_COUNT) ? orc_Access.ppcn_ListNames[ou32_List] : "?";
}

// The EEPROM file's fault; oq_Back names a read-back.
void m_describe_fault(T_EepAccess & ort_Access, const bool oq_Back)
{
   // The detail is written into the access's 512-byte buffer, so the text handed back stays
   // readable after the call, until the next detail is built over it.
   char(&racn_Detail)[512] = ort_Access.t_Failure.acn_Detail;
   const uint32_t u32_FailedList = ort_Access.t_Failure.u32_List;
   const T_ZelIvFault t_Fault = ort_Access.t_Target.t_Fault;
   const char * const pcn_Reason = zel_iv_reason_text(t_Fault.s32_Reason);
   switch (t_Fault.e_Step)
   {
   case E_ZelIvStep::eOPEN_READ:
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail), "cannot be opened for reading: %s", pcn_Reason);
      break;
   case E_ZelIvStep::eOPEN_WRITE:
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail), "not writable: %s", pcn_Reason);
      break;
   // Reads and writes share one format: the step picks "reading" or "writing", and oq_Back adds "
   // back". A read-back fault at address 64 prints as "reading <list> back at address 64:
   // <reason>".
   case E_ZelIvStep::eREAD:
   case E_ZelIvStep::eWRITE:
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail), "%s %s%s at address %u: %s",
                          (t_Fault.e_Step == E_ZelIvStep::eREAD) ? "reading" : "writing",
                          m_list_name(ort_Access, u32_FailedList), oq_Back ? " back" : "",
                          static_cast<unsigned int>(t_Fault.u32_Address), pcn_Reason);
      break;
   // Any other step leaves the detail empty, which every caller takes to mean there is nothing to
   // add.
   default:
      racn_Detail[0] = '\0';
      break;
   }
}
}  // namespace

// The names are in list-index order. More names than IV_LIST_COUNT would not compile, and fewer
// would leave the trailing entries null.
const char * const gapcn_ToolListNames[IV_LIST_COUNT] = {
   "TABLE_IDENT", "SYSTEM", "UpdateReqUSB", "UpdateReqDF", "UpdateReqTFTP", "UpdateStatus", "ZelEcuUpdate",
};

// Joins the four parts into one line of at most 599 characters, cutting off anything longer, and
// passes it to the sink with the sink's owner pointer. Without a sink function the line is
// dropped.
void m_tool_message(const T_MessageSink & orc_Sink, const char * const opcn_Part1, const char * const opcn_Part2,
                    const char * const opcn_Part3, const char * const opcn_Part4)
{
   if (orc_Sink.pr_Line == nullptr)
   {
      return;
   }
   char acn_Line[600];
   (void)std::snprintf(acn_Line, sizeof(acn_Line), "%s%s%s%s", opcn_Part1, opcn_Part2, opcn_Part3, opcn_Part4);
   orc_Sink.pr_Line(orc_Sink.pv_Owner, acn_Line);
}

// Resets every failure note and the target's fault, so a detail built later reflects only what
// happened after this call.
void m_failure_clear(T_EepAccess & ort_Access)
{
   T_AccessFailure & rt_Failure = ort_Access.t_Failure;
   rt_Failure.e_Failure = E_AccessFailure::eNONE;
   rt_Failure.q_NotRestored = false;
   rt_Failure.q_NotLifted = false;
   rt_Failure.sn_CauseErrno = 0;
   rt_Failure.q_CauseMarker = false;
   zel_iv_clear_fault(ort_Access.t_Target);
}

// The protection notes are flags kept beside the main failure, so a list failure and a protection
// failure can be reported together. Any other kind replaces the earlier main failure and its list.
void m_failure_note(T_EepAccess & ort_Access, const E_AccessFailure oe_Failure, const uint32_t ou32_List)
{
   T_AccessFailure & rt_Failure = ort_Access.t_Failure;
   if (oe_Failure == E_AccessFailure::eNOT_RESTORED)
   {
      rt_Failure.q_NotRestored = true;
      return;
   }
   if (oe_Failure == E_AccessFailure::eNOT_LIFTED)
   {
      rt_Failure.q_NotLifted = true;
      return;
   }
   rt_Failure.e_Failure = oe_Failure;
   rt_Failure.u32_List = ou32_List;
}

// Records why a protection step failed: the system's error number, and whether recording the
// marker rather than the switch was the cause. m_eep_failure_detail reads both.
void m_protection_cause(T_EepAccess & ort_Access, const int osn_Errno, const bool oq_Marker)
{
   ort_Access.t_Failure.sn_CauseErrno = osn_Errno;
   ort_Access.t_Failure.q_CauseMarker = oq_Marker;
}

// True when either protection step failed, whatever the list failure was.
bool m_failure_at_protection(const T_EepAccess & orc_Access)
{
   return orc_Access.t_Failure.q_NotRestored || orc_Access.t_Failure.q_NotLifted;
}

// Builds the list part first, then the protection part. A differing read-back followed by a
// refused relock reads "<list> read back differs from what was written; and the protection could
// not be restored: the switch refused "lock" (<reason>)". The not-lifted cases rewrite the buffer
// from its start.
const char * m_eep_failure_detail(T_EepAccess & ort_Access)
{
   const T_AccessFailure & rt_Failure = ort_Access.t_Failure;
   char(&racn_Detail)[512] = ort_Access.t_Failure.acn_Detail;
   const uint32_t u32_FailedList = rt_Failure.u32_List;
   const bool q_NotRestored = rt_Failure.q_NotRestored;
   const bool q_NotLifted = rt_Failure.q_NotLifted;
   const int sn_CauseErrno = rt_Failure.sn_CauseErrno;
   const bool q_CauseMarker = rt_Failure.q_CauseMarker;
   switch (rt_Failure.e_Failure)
   {
   case E_AccessFailure::eFILE:
   case E_AccessFailure::eREAD_BACK:
      m_describe_fault(ort_Access, rt_Failure.e_Failure == E_AccessFailure::eREAD_BACK);
      break;
   case E_AccessFailure::eDIFFERS:
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail), "%s read back differs from what was written",
                          m_list_name(ort_Access, u32_FailedList));
      break;
   default:
      racn_Detail[0] = '\0';
      break;
   }
   // The buffer is always terminated, so x_Used is at most 511 and at least one byte remains for
   // the append.
   const size_t x_Used = std::strlen(racn_Detail);
   if (q_NotRestored)
   {
      (void)std::snprintf(&racn_Detail[x_Used], sizeof(racn_Detail) - x_Used, "%s",
                          (x_Used == 0U) ? "written and verified, but the protection could not be restored"
                                         : "; and the protection could not be restored");
      // An error number of 0 means no cause was recorded, and then none is added.
      if (sn_CauseErrno != 0)
      {
         const size_t x_Now = std::strlen(racn_Detail);
         (void)std::snprintf(&racn_Detail[x_Now], sizeof(racn_Detail) - x_Now, ": the switch refused \"lock\" (%s)",
                             std::strerror(sn_CauseErrno));
      }
   }
   else if (q_NotLifted && q_CauseMarker)
   {
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail),
                          "the protection was not lifted: no marker can be recorded in %s (%s); nothing written",
                          (gacn_RunDir[0] != '\0') ? gacn_RunDir : "a run-time directory",
                          (gacn_RunDir[0] != '\0') ? std::strerror(sn_CauseErrno) : "none is built in");
   }
   else if (q_NotLifted && (sn_CauseErrno != 0))
   {
      (void)std::snprintf(racn_Detail, sizeof(racn_Detail),
                          "the switch refused to lift the protection (%s); nothing written",
                          std::strerror(sn_CauseErrno));
   }
   // Returns the empty string when no failure was noted.
   return racn_Detail;
}

// Prints "error: <path>: <detail>" only when there is a detail.
void m_print_failure_detail(T_EepAccess & ort_Access)
{
   const char * const pcn_Detail = m_eep_failure_detail(ort_Access);
   if (pcn_Detail[0] != '\0')
   {
      m_tool_message(ort_Access.t_Messages, "error: ", ort_Access.t_Target.acn_Path, ": ", pcn_Detail);
   }
}

// Without a detail, falls back to the library's text for the result code.
const char * m_eep_failure_text(T_EepAccess & ort_Access, const int32_t os32_Result)
{
   const char * const pcn_Detail = m_eep_failure_detail(ort_Access);
   return (pcn_Detail[0] != '\0') ? pcn_Detail : get_zel_error_text(os32_Result);
}
