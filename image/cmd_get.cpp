// get FIELD...: each field's text alone on its line, the form set takes
// back, from one read of the controller's EEPROM or of an image. A field
// of a damaged or erased list is not printed: its bytes are not data.
#include <cstdio>

#include "image.h"
#include "snapshot.h"

int m_cmd_get(const std::string & orc_Image, const std::vector<std::string> & orc_Fields)
{
   // Every name known before anything is read or printed.
   std::vector<std::string> c_Full;
   for (const std::string & rc_Field : orc_Fields)
   {
      c_Full.push_back(m_full_field_name(rc_Field));
      if (c_Full.back().empty())
      {
         (void)std::fprintf(stderr, "zel_eep_image: %s: unknown field\n", rc_Field.c_str());
         return IMG_EXIT_BAD_INPUT;
      }
   }
   C_Snapshot c_Source;
   const int sn_Status = orc_Image.empty() ? c_Source.read_unit() : c_Source.read_image(orc_Image);
   if (sn_Status != IMG_EXIT_OK)
   {
      return sn_Status;
   }
   bool q_Withheld = false;
   for (size_t x_Field = 0U; x_Field < c_Full.size(); ++x_Field)
   {
      const std::string c_List = m_list_of(c_Full[x_Field]);
      const int sn_State = c_Source.state(c_List);
      std::string c_Text;
      if (sn_State < 0)
      {
         return IMG_EXIT_BAD_INPUT;
      }
      if ((sn_State == ZEL_EEP_LIST_BAD) || (sn_State == ZEL_EEP_LIST_ERASED))
      {
         (void)std::fprintf(stderr, "zel_eep_image: %s: list %s is %s, not printed\n", orc_Fields[x_Field].c_str(),
                            c_List.c_str(), m_state_word(sn_State));
         q_Withheld = true;
         continue;
      }
      if (!c_Source.text(c_Full[x_Field], c_Text))
      {
         return IMG_EXIT_BAD_INPUT;
      }
      std::printf("%s\n", c_Text.c_str());
   }
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      (void)std::fputs("zel_eep_image: standard output: write error\n", stderr);
      return IMG_EXIT_BAD_INPUT;
   }
   return q_Withheld ? IMG_EXIT_DAMAGED_FIELD : IMG_EXIT_OK;
}
