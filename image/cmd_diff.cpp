// diff A [B]: two images, or an image and the controller's EEPROM,
// compared list by list and field by field in show's order and with its
// texts. Bytes that no list holds are not compared.
#include <cstdio>

#include "image.h"
#include "snapshot.h"

namespace
{
// One difference: a list's state ("LIST") or a field's text ("LIST.FIELD").
struct T_Difference
{
   std::string c_Name;
   bool q_List;
   std::string c_A;
   std::string c_B;
};

// Every difference in show's order: a list's state before its fields.
// False when the library failed.
bool m_differences(const C_Snapshot & orc_A, const C_Snapshot & orc_B, std::vector<T_Difference> & orc_Found)
{
   if (m_field_names().empty())
   {
      // No names, no comparison: never "no difference".
      (void)std::fputs("zel_eep_image: diff: out of memory\n", stderr);
      return false;
   }
   std::string c_List;
   for (const std::string & rc_Field : m_field_names())
   {
      if (m_list_of(rc_Field) != c_List)
      {
         c_List = m_list_of(rc_Field);
         const int sn_A = orc_A.state(c_List);
         const int sn_B = orc_B.state(c_List);
         if ((sn_A < 0) || (sn_B < 0))
         {
            return false;
         }
         if (sn_A != sn_B)
         {
            orc_Found.push_back(T_Difference{c_List, true, m_state_word(sn_A), m_state_word(sn_B)});
         }
      }
      std::string c_A;
      std::string c_B;
      if (!orc_A.text(rc_Field, c_A) || !orc_B.text(rc_Field, c_B))
      {
         return false;
      }
      if (c_A != c_B)
      {
         orc_Found.push_back(T_Difference{rc_Field, false, c_A, c_B});
      }
   }
   return true;
}

void m_print_json(const std::vector<T_Difference> & orc_Found)
{
   nlohmann::ordered_json c_Document = {{"lists", nlohmann::ordered_json::object()},
                                        {"fields", nlohmann::ordered_json::object()}};
   for (const T_Difference & rt_Found : orc_Found)
   {
      c_Document[rt_Found.q_List ? "lists" : "fields"][rt_Found.c_Name] = {{"a", rt_Found.c_A}, {"b", rt_Found.c_B}};
   }
   // ASCII only, as show --json writes it.
   std::printf("%s\n", c_Document.dump(2, ' ', true).c_str());
}
}  // namespace

int m_cmd_diff(const std::vector<std::string> & orc_Operands, const bool oq_Json)
{
   if ((orc_Operands.size() == 2U) && (orc_Operands[0] == "-") && (orc_Operands[1] == "-"))
   {
      (void)std::fputs("zel_eep_image: diff: standard input (-) only once\n", stderr);
      return IMG_EXIT_BAD_INPUT;
   }
   C_Snapshot c_A;
   C_Snapshot c_B;
   int sn_Status = c_A.read_image(orc_Operands[0]);
   if (sn_Status == IMG_EXIT_OK)
   {
      sn_Status = (orc_Operands.size() == 2U) ? c_B.read_image(orc_Operands[1]) : c_B.read_unit();
   }
   if (sn_Status != IMG_EXIT_OK)
   {
      return sn_Status;
   }
   std::vector<T_Difference> c_Found;
   if (!m_differences(c_A, c_B, c_Found))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   if (oq_Json)
   {
      m_print_json(c_Found);
   }
   else
   {
      for (const T_Difference & rt_Found : c_Found)
      {
         std::printf("%s: %s -> %s\n", rt_Found.c_Name.c_str(), rt_Found.c_A.c_str(), rt_Found.c_B.c_str());
      }
   }
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      (void)std::fputs("zel_eep_image: standard output: write error\n", stderr);
      return IMG_EXIT_BAD_INPUT;
   }
   return c_Found.empty() ? IMG_EXIT_OK : IMG_EXIT_DIFFERENT;
}
