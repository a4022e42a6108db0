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
// Indexed by list number and reached through gppcn_ListNames, so its order must follow the list
// numbers, with IV_LIST_COUNT entries.
const char * const mapcn_ListNames[IV_LIST_COUNT] = {
   "TABLE_IDENT", "SYSTEM", "UpdateReqUSB", "UpdateReqDF", "UpdateReqTFTP", "UpdateStatus", "ZelEcuUpdate",
};

// Only list failures are kept here and in mu32_FailedList; the protection failures have flags of
// their own so that they can be added to a list failure instead of replacing it.
E_AccessFailure me_Failure = E_AccessFailure::eNONE;
uint32_t mu32_FailedList = 0U;
bool mq_NotRestored = false;
bool mq_NotLifted = false;
// Set by m_protection_cause; an errno of 0 adds no system reason to the protection text.
int msn_CauseErrno = 0;
bool mq_CauseMarker = false;
// One shared buffer: every m_eep_failure_detail call rewrites it, so a returned pointer holds only
// until the next call.
char macn_Detail[512];

// A number outside the table gives "?" rather than reading past its end.
const char * m_list_name(const uint32_t ou32_List)
{
   return (ou32_List < IV_LIST_COUNT) ? gppcn_ListNames[ou32_List] : "?";
}

// The EEPROM file's fault; oq_Back names a read-back.
void m_describe_fault(const bool oq_Back)
{
   // The access layer's last fault; its step picks the wording and its reason code becomes the
   // text after the colon.
   const T_ZelIvFault t_Fault = zel_iv_last_fault();
   const char * const pcn_Reason = zel_iv_reason_text(t_Fault.s32_Reason);
   switch (t_Fault.e_Step)
   {
   case E_ZelIvStep::eOPEN_READ:
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail), "cannot be opened for reading: %s", pcn_Reason);
      break;
   case E_ZelIvStep::eOPEN_WRITE:
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail), "not writable: %s", pcn_Reason);
      break;
   case E_ZelIvStep::eREAD:
   case E_ZelIvStep::eWRITE:
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail), "%s %s%s at address %u: %s",
                          (t_Fault.e_Step == E_ZelIvStep::eREAD) ? "reading" : "writing", m_list_name(mu32_FailedList),
                          oq_Back ? " back" : "", static_cast<unsigned int>(t_Fault.u32_Address), pcn_Reason);
      break;
   // Any other step leaves the detail empty, so callers fall back to the result code's text.
   default:
      macn_Detail[0] = '\0';
      break;
   }
}
}  // namespace

PR_ToolMessage gpr_ToolMessage = nullptr;
const char * const * gppcn_ListNames = mapcn_ListNames;

void m_tool_message(const char * const opcn_Part1, const char * const opcn_Part2, const char * const opcn_Part3,
                    const char * const opcn_Part4)
{
   // With no sink installed, messages are dropped.
   if (gpr_ToolMessage == nullptr)
   {
      return;
   }
   // The four parts are joined into one line; snprintf cuts anything past 600 bytes.
   char acn_Line[600];
   (void)std::snprintf(acn_Line, sizeof(acn_Line), "%s%s%s%s", opcn_Part1, opcn_Part2, opcn_Part3, opcn_Part4);
   gpr_ToolMessage(acn_Line);
}

void m_failure_clear()
{
   me_Failure = E_AccessFailure::eNONE;
   mq_NotRestored = false;
   mq_NotLifted = false;
   msn_CauseErrno = 0;
   mq_CauseMarker = false;
   zel_iv_clear_fault();
}

void m_failure_note(const E_AccessFailure oe_Failure, const uint32_t ou32_List)
{
   // A protection failure sets only its flag, so a list failure noted before it keeps its kind and
   // list.
   if (oe_Failure == E_AccessFailure::eNOT_RESTORED)
   {
      mq_NotRestored = true;
      return;
   }
   if (oe_Failure == E_AccessFailure::eNOT_LIFTED)
   {
      mq_NotLifted = true;
      return;
   }
   me_Failure = oe_Failure;
   mu32_FailedList = ou32_List;
}

void m_protection_cause(const int osn_Errno, const bool oq_Marker)
{
   msn_CauseErrno = osn_Errno;
   mq_CauseMarker = oq_Marker;
}

bool m_failure_at_protection()
{
   return mq_NotRestored || mq_NotLifted;
}

const char * m_eep_failure_detail()
{
   switch (me_Failure)
   {
   case E_AccessFailure::eFILE:
   case E_AccessFailure::eREAD_BACK:
      m_describe_fault(me_Failure == E_AccessFailure::eREAD_BACK);
      break;
   case E_AccessFailure::eDIFFERS:
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail), "%s read back differs from what was written",
                          m_list_name(mu32_FailedList));
      break;
   default:
      macn_Detail[0] = '\0';
      break;
   }
   const size_t x_Used = std::strlen(macn_Detail);
   // Appended to the list failure when there is one, for example "SYSTEM read back differs from
   // what was written; and the protection could not be restored", and alone the
   // written-and-verified form. With a cause errno, the switch's refusal of "lock" follows. This
   // branch wins over a protection that was not lifted.
   if (mq_NotRestored)
   {
      (void)std::snprintf(&macn_Detail[x_Used], sizeof(macn_Detail) - x_Used, "%s",
                          (x_Used == 0U) ? "written and verified, but the protection could not be restored"
                                         : "; and the protection could not be restored");
      if (msn_CauseErrno != 0)
      {
         const size_t x_Now = std::strlen(macn_Detail);
         (void)std::snprintf(&macn_Detail[x_Now], sizeof(macn_Detail) - x_Now, ": the switch refused \"lock\" (%s)",
                             std::strerror(msn_CauseErrno));
      }
   }
   else if (mq_NotLifted && mq_CauseMarker)
   {
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail),
                          "the protection was not lifted: no marker can be recorded in %s (%s); nothing written",
                          (gacn_RunDir[0] != '\0') ? gacn_RunDir : "a run-time directory",
                          (gacn_RunDir[0] != '\0') ? std::strerror(msn_CauseErrno) : "none is built in");
   }
   else if (mq_NotLifted && (msn_CauseErrno != 0))
   {
      (void)std::snprintf(macn_Detail, sizeof(macn_Detail),
                          "the switch refused to lift the protection (%s); nothing written",
                          std::strerror(msn_CauseErrno));
   }
   return macn_Detail;
}

void m_print_failure_detail()
{
   const char * const pcn_Detail = m_eep_failure_detail();
   // An empty detail prints nothing.
   if (pcn_Detail[0] != '\0')
   {
      m_tool_message("error: ", zel_iv_path(), ": ", pcn_Detail);
   }
}

const char * m_eep_failure_text(const int32_t os32_Result)
{
   const char * const pcn_Detail = m_eep_failure_detail();
   // Without a detail, the general text for the result code is used.
   return (pcn_Detail[0] != '\0') ? pcn_Detail : get_zel_error_text(os32_Result);
}
