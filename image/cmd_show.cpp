// show: every list with its range, checksum state and decoded fields, as
// text or as the JSON description "create" takes. check: one line per list
// and an exit status that says whether all are valid, erased lists and
// identity lists that are not production data counting as not valid.
#include <cstdio>

#include "image.h"
#include "zel_types.h"

namespace
{
using T_Json = nlohmann::ordered_json;

// The checksum's word in the text form: an erased list is not valid even
// where its checksum matches.
const char * m_crc_state_text(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const E_ListState e_State = m_list_state(ort_Access, ou32_List);
   if (e_State == E_ListState::eERASED)
   {
      return "ERASED";
   }
   // Checked before the valid-or-damaged choice below, so for SYSTEM with its seal open this text
   // replaces either word, while an erased SYSTEM list still reads ERASED.
   if ((ou32_List == IV_LIST_SYSTEM) && m_system_seal_open(ort_Access))
   {
      return "INVALID, seal open: a write of the identity was cut short";
   }
   return (e_State == E_ListState::eDAMAGED) ? "INVALID" : "valid";
}
}  // namespace

void m_print_list_text(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const T_ImageList & rt_List = gat_ImageLists[ou32_List];
   // Both words come from m_list_crc, so the line shows the stored and the computed checksum side
   // by side whatever the state text says.
   const T_ListCrc t_Crc = m_list_crc(ort_Access, ou32_List);
   std::printf("List '%s' (%u..%u):\n", rt_List.pcn_Name, static_cast<unsigned int>(m_list_first(ou32_List)),
               static_cast<unsigned int>(m_list_last(ou32_List)));
   std::printf("  %-20s0x%04X (computed 0x%04X, %s)\n", "CRC:", static_cast<unsigned int>(t_Crc.u16_Stored),
               static_cast<unsigned int>(t_Crc.u16_Computed), m_crc_state_text(ort_Access, ou32_List));
   // The list is loaded before any field is formatted; the m_field_text calls below come after
   // this load.
   m_list_load(ort_Access, ou32_List);
   for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
   {
      const T_ImageField & rt_Field = rt_List.pt_Fields[u32_Field];
      const std::string c_Label = std::string(rt_Field.pcn_Label) + ":";
      const std::string c_Value = m_field_text(ort_Access, rt_Field);
      // No trailing blanks after the label of an empty value.
      std::printf("  %-*s%s\n", c_Value.empty() ? 0 : 20, c_Label.c_str(), c_Value.c_str());
   }
   std::printf("\n");
}

namespace
{
T_Json m_list_json(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const T_ImageList & rt_List = gat_ImageLists[ou32_List];
   const T_ListCrc t_Crc = m_list_crc(ort_Access, ou32_List);
   T_Json c_List = T_Json::object();
   c_List["first"] = m_list_first(ou32_List);
   c_List["last"] = m_list_last(ou32_List);
   c_List["crc"] = T_Json::object();
   c_List["crc"]["stored"] = t_Crc.u16_Stored;
   c_List["crc"]["computed"] = t_Crc.u16_Computed;
   const bool q_Erased = m_list_state(ort_Access, ou32_List) == E_ListState::eERASED;
   // Valid needs both a matching checksum and a list that is not erased: stored 0x1A2B with
   // computed 0x1A2B on an erased list gives false, and the "erased" key below tells that case
   // apart.
   c_List["crc"]["valid"] = (t_Crc.u16_Stored == t_Crc.u16_Computed) && !q_Erased;
   if (q_Erased)
   {
      // The key is present only for erased lists; any other list has no "erased" member at all.
      c_List["crc"]["erased"] = true;
   }
   m_list_load(ort_Access, ou32_List);
   for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
   {
      // The JSON keys are the fields' pcn_Name, while the text form prints pcn_Label, so the two
      // forms can name a field differently.
      c_List[rt_List.pt_Fields[u32_Field].pcn_Name] = m_field_json(ort_Access, rt_List.pt_Fields[u32_Field]);
   }
   return c_List;
}

int m_finish_output(T_EepAccess & ort_Access)
{
   // The flush surfaces write errors buffered in stdout, such as a closed pipe, which would
   // otherwise be lost after a successful return.
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      m_error(ort_Access, "standard output", "write error");
      return IMG_EXIT_BAD_INPUT;
   }
   return IMG_EXIT_OK;
}
}  // namespace

nlohmann::ordered_json m_image_json(T_EepAccess & ort_Access)
{
   T_Json c_Document = T_Json::object();
   c_Document["size"] = m_model_image(ort_Access).size();
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      c_Document[gat_ImageLists[u32_List].pcn_Name] = m_list_json(ort_Access, u32_List);
   }
   return c_Document;
}

void m_print_image_text(T_EepAccess & ort_Access)
{
   std::printf("Image: %u bytes\n\n", static_cast<unsigned int>(m_model_image(ort_Access).size()));
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      m_print_list_text(ort_Access, u32_List);
   }
}

int m_cmd_show(T_EepAccess & ort_Access, const std::string & orc_Image, const bool oq_Json)
{
   if (!m_load_image(ort_Access, orc_Image, true))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   return m_show_loaded(ort_Access, oq_Json);
}

// Used both after an image file is loaded (m_cmd_show) and after the unit's snapshot is bound
// (m_cmd_live_show); it prints whatever the model holds.
int m_show_loaded(T_EepAccess & ort_Access, const bool oq_Json)
{
   if (oq_Json)
   {
      // ASCII only: a text's bytes above 0x7F appear as \u00XX escapes.
      std::printf("%s\n", m_image_json(ort_Access).dump(2, ' ', true).c_str());
   }
   else
   {
      m_print_image_text(ort_Access);
   }
   return m_finish_output(ort_Access);
}

int m_cmd_check(T_EepAccess & ort_Access, const std::string & orc_Image)
{
   if (!m_load_image(ort_Access, orc_Image, true))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   return m_check_loaded(ort_Access);
}

int m_check_loaded(T_EepAccess & ort_Access)
{
   bool q_AllValid = true;
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      const T_ListCrc t_Crc = m_list_crc(ort_Access, u32_List);
      const E_ListState e_State = m_list_state(ort_Access, u32_List);
      // The flag only falls and the loop goes on, so every list gets its line even after the first
      // one that is not valid.
      q_AllValid = q_AllValid && (e_State == E_ListState::eVALID);
      std::printf("%-13s %3u..%3u  0x%04X  0x%04X  %s\n", gat_ImageLists[u32_List].pcn_Name,
                  static_cast<unsigned int>(m_list_first(u32_List)), static_cast<unsigned int>(m_list_last(u32_List)),
                  static_cast<unsigned int>(t_Crc.u16_Stored), static_cast<unsigned int>(t_Crc.u16_Computed),
                  m_list_state_text(e_State));
   }
   const int sn_Status = m_finish_output(ort_Access);
   // An output failure outranks invalid lists: with a damaged list and a write error the result is
   // IMG_EXIT_BAD_INPUT, not IMG_EXIT_BAD_LIST.
   return ((sn_Status == IMG_EXIT_OK) && !q_AllValid) ? IMG_EXIT_BAD_LIST : sn_Status;
}
