// reseal: service's way to make a damaged list valid on purpose. Each list
// named is shown as the unit holds it, then written back unchanged with a
// checksum computed over that content, through the library's interface;
// an identity list that would change only with --identity (a valid one is
// not written and needs none), an erased list never (there is nothing to
// keep). A dry run shows the same and writes nothing.
#include <algorithm>
#include <cstdio>
#include <string>

#include "image.h"
#include "zel_eep.h"
#include "zel_types.h"

namespace
{
// The lists by name, in the order given (assignments, FIELD=VALUE, are
// staged apart); false after reporting an error.
bool m_reseal_lists(T_EepAccess & ort_Access, const std::vector<std::string> & orc_Names,
                    std::vector<uint32_t> & orc_Lists)
{
   for (const std::string & rc_Name : orc_Names)
   {
      if (rc_Name.find('=') != std::string::npos)
      {
         continue;
      }
      const uint32_t u32_List = m_find_list(rc_Name);
      if (u32_List >= IV_LIST_COUNT)
      {
         m_error(ort_Access, rc_Name, "unknown list");
         return false;
      }
      if (std::find(orc_Lists.begin(), orc_Lists.end(), u32_List) == orc_Lists.end())
      {
         orc_Lists.push_back(u32_List);
      }
   }
   if (orc_Lists.empty())
   {
      m_error(ort_Access, "reseal", "no list named; nothing written");
      return false;
   }
   return true;
}

// The commit refused to change an identity list without --identity: said
// as the list named, which the library's message begins with.
void m_report_identity(T_EepAccess & ort_Access, const zel_eep * const opt_Handle,
                       const std::vector<uint32_t> & orc_Lists)
{
   const std::string c_Message = zel_eep_message(opt_Handle);
   for (const uint32_t u32_List : orc_Lists)
   {
      const std::string c_Name = gat_ImageLists[u32_List].pcn_Name;
      if (m_is_identity_list(u32_List) && (c_Message.rfind(c_Name + ".", 0U) == 0U))
      {
         m_error(ort_Access, c_Name, "the unit's identity; resealed only with --identity, nothing written");
         return;
      }
   }
   m_print_message(opt_Handle);
}

// Shows each list as the commit found it on the unit, before its write.
void m_show_lists(T_EepAccess & ort_Access, const zel_eep * const opt_Handle, const std::vector<uint32_t> & orc_Lists)
{
   m_model_image(ort_Access).assign(IMG_MAX_SIZE, 0U);
   const int sn_Size =
      zel_eep_commit_base(opt_Handle, m_model_image(ort_Access).data(), m_model_image(ort_Access).size());
   m_model_image(ort_Access).resize((sn_Size > 0) ? static_cast<size_t>(sn_Size) : 0U);
   if (m_model_image(ort_Access).empty())
   {
      return;
   }
   m_image_bind(ort_Access);
   for (const uint32_t u32_List : orc_Lists)
   {
      m_print_list_text(ort_Access, u32_List);
   }
}

// Stages the assignments among the operands: a device type for SYSTEM
// whose seal a cut write left open.
int m_stage_assignments(zel_eep * const opt_Handle, const std::vector<std::string> & orc_Names)
{
   int sn_Return = ZEL_EEP_OK;
   for (auto c_It = orc_Names.begin(); (sn_Return >= 0) && (c_It != orc_Names.end()); ++c_It)
   {
      const size_t x_Equals = c_It->find('=');
      if (x_Equals != std::string::npos)
      {
         sn_Return = zel_eep_set(opt_Handle, c_It->substr(0U, x_Equals).c_str(), c_It->substr(x_Equals + 1U).c_str());
      }
   }
   return sn_Return;
}
}  // namespace

int m_cmd_reseal(T_EepAccess & ort_Access, const std::vector<std::string> & orc_Names, const bool oq_DryRun,
                 const bool oq_Identity)
{
   // Opened first: a protection an interrupted write left lifted is
   // restored whatever the input turns out to be. No snapshot: the commit
   // reads the unit once, under the lock it writes in, and finds an erased
   // list there.
   zel_eep * pt_Unit = nullptr;
   int sn_Return = zel_eep_open(&pt_Unit, nullptr);
   m_use_tool_words(pt_Unit);
   if (sn_Return == ZEL_EEP_OK)
   {
      m_print_message(pt_Unit);
   }
   std::vector<uint32_t> c_Lists;
   if ((sn_Return == ZEL_EEP_OK) && !m_reseal_lists(ort_Access, orc_Names, c_Lists))
   {
      zel_eep_close(pt_Unit);
      return IMG_EXIT_BAD_INPUT;
   }
   if (sn_Return == ZEL_EEP_OK)
   {
      sn_Return = m_stage_assignments(pt_Unit, orc_Names);
   }
   for (auto c_It = c_Lists.begin(); (sn_Return >= 0) && (c_It != c_Lists.end()); ++c_It)
   {
      sn_Return = zel_eep_reseal(pt_Unit, gat_ImageLists[*c_It].pcn_Name);
   }
   if (sn_Return >= 0)
   {
      sn_Return = zel_eep_commit(pt_Unit, (oq_DryRun ? ZEL_EEP_DRY_RUN : 0U) | (oq_Identity ? ZEL_EEP_IDENTITY : 0U));
   }
   if (sn_Return == ZEL_EEP_E_IDENTITY)
   {
      m_report_identity(ort_Access, pt_Unit, c_Lists);
      zel_eep_close(pt_Unit);
      return IMG_EXIT_BAD_INPUT;
   }
   if ((sn_Return >= 0) || ((sn_Return != ZEL_EEP_E_DAMAGED) && (sn_Return != ZEL_EEP_E_INPUT)))
   {
      m_show_lists(ort_Access, pt_Unit, c_Lists);
   }
   if (sn_Return < 0)
   {
      const int sn_Status = m_live_failed(pt_Unit, sn_Return);
      zel_eep_close(pt_Unit);
      return sn_Status;
   }
   m_print_changes(pt_Unit);
   zel_eep_close(pt_Unit);
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      m_error(ort_Access, "standard output", "write error");
      // Written is written: the lost report is the device's status.
      return (oq_DryRun || (sn_Return == 0)) ? IMG_EXIT_BAD_INPUT : IMG_EXIT_DEVICE;
   }
   return IMG_EXIT_OK;
}
