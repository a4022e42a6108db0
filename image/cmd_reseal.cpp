// reseal: service's way to make a damaged list valid on purpose. Each list
// named is shown as the unit holds it, then written back unchanged with a
// checksum computed over that content; the identity lists only with
// --identity, an erased list never (there is nothing to keep). A dry run
// shows the same and writes nothing.
#include <algorithm>
#include <cstdio>

#include "image.h"
#include "zel_types.h"

namespace
{
// The lists by name, in the order given; false after reporting an error.
bool m_reseal_lists(const std::vector<std::string> & orc_Names, const bool oq_Identity,
                    std::vector<uint32_t> & orc_Lists)
{
   for (const std::string & rc_Name : orc_Names)
   {
      const uint32_t u32_List = m_find_list(rc_Name);
      if (u32_List >= IV_LIST_COUNT)
      {
         m_error(rc_Name, "unknown list");
         return false;
      }
      if (m_is_identity_list(u32_List) && !oq_Identity)
      {
         m_error(rc_Name, "the unit's identity; resealed only with --identity, nothing written");
         return false;
      }
      if (std::find(orc_Lists.begin(), orc_Lists.end(), u32_List) == orc_Lists.end())
      {
         orc_Lists.push_back(u32_List);
      }
   }
   return true;
}
}  // namespace

int m_cmd_reseal(const std::vector<std::string> & orc_Names, const bool oq_DryRun, const bool oq_Identity)
{
   std::vector<uint32_t> c_Lists;
   if (!m_reseal_lists(orc_Names, oq_Identity, c_Lists))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   std::string c_Eeprom;
   std::vector<uint8_t> c_Present;
   std::vector<uint8_t> c_Base;
   if (!m_load_unit(!oq_DryRun, c_Eeprom, c_Present, c_Base))
   {
      return IMG_EXIT_DEVICE;
   }
   const auto c_Erased =
      std::find_if(c_Lists.begin(), c_Lists.end(),
                   [](const uint32_t ou32_List) { return m_list_state(ou32_List) == E_ListState::eERASED; });
   if (c_Erased != c_Lists.end())
   {
      m_error(gat_ImageLists[*c_Erased].pcn_Name,
              "erased, nothing to reseal; nothing written. Write the unit with \"zel_eep_image write --fresh\"");
      return IMG_EXIT_BAD_INPUT;
   }
   std::vector<uint32_t> c_Changed;
   for (const uint32_t u32_List : c_Lists)
   {
      m_print_list_text(u32_List);
      m_list_load(u32_List);
      m_list_store(u32_List, nullptr);
   }
   const std::vector<uint8_t> c_Target = gc_Image;
   std::copy_if(c_Lists.begin(), c_Lists.end(), std::back_inserter(c_Changed),
                [&c_Present, &c_Target](const uint32_t ou32_List)
                {
                   const auto c_Begin = static_cast<std::ptrdiff_t>(m_list_first(ou32_List));
                   const auto c_End = static_cast<std::ptrdiff_t>(m_list_last(ou32_List)) + 1;
                   return !std::equal(c_Present.begin() + c_Begin, c_Present.begin() + c_End,
                                      c_Target.begin() + c_Begin);
                });
   const std::string c_Lines = m_list_change_lines(c_Present, c_Target, c_Changed);
   if (!oq_DryRun)
   {
      const int sn_Status = m_write_unit_lists(c_Eeprom, c_Target, c_Changed);
      if (sn_Status != IMG_EXIT_OK)
      {
         return sn_Status;
      }
   }
   std::printf("%s", c_Lines.c_str());
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      m_error("standard output", "write error");
      // Written is written: the lost report is the device's status.
      return (oq_DryRun || c_Changed.empty()) ? IMG_EXIT_BAD_INPUT : IMG_EXIT_DEVICE;
   }
   return IMG_EXIT_OK;
}
