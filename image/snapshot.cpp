// A unit or an image read once through zel_eep.h, for commands that
// compare or print fields: only the public interface, as a program on the
// controller would use it.
#include "snapshot.h"

#include "image.h"

C_Snapshot::~C_Snapshot()
{
   zel_eep_close(mpt_Handle);
}

int C_Snapshot::read_unit()
{
   int sn_Return = zel_eep_open(&mpt_Handle, nullptr);
   if (sn_Return == ZEL_EEP_OK)
   {
      sn_Return = zel_eep_read(mpt_Handle);
   }
   return (sn_Return == ZEL_EEP_OK) ? IMG_EXIT_OK : m_live_failed(mpt_Handle, sn_Return);
}

int C_Snapshot::read_image(const std::string & orc_Path)
{
   int sn_Return = zel_eep_open_image(&mpt_Handle, orc_Path.c_str());
   if (sn_Return == ZEL_EEP_OK)
   {
      sn_Return = zel_eep_read(mpt_Handle);
   }
   if (sn_Return != ZEL_EEP_OK)
   {
      // A file that cannot be read is bad input, as for show.
      m_print_message(mpt_Handle);
      return IMG_EXIT_BAD_INPUT;
   }
   return IMG_EXIT_OK;
}

bool C_Snapshot::text(const std::string & orc_Field, std::string & orc_Text) const
{
   // The longest text (91 bytes as hexadecimal digits) fits several times.
   char acn_Text[1024] = {};
   const int sn_Return = zel_eep_get(mpt_Handle, orc_Field.c_str(), acn_Text, sizeof(acn_Text));
   // A damaged list's field still has its text.
   if ((sn_Return < 0) && (sn_Return != ZEL_EEP_E_DAMAGED))
   {
      m_print_message(mpt_Handle);
      return false;
   }
   orc_Text = acn_Text;
   return true;
}

int C_Snapshot::state(const std::string & orc_List) const
{
   const int sn_State = zel_eep_list_state(mpt_Handle, orc_List.c_str());
   if (sn_State < 0)
   {
      m_print_message(mpt_Handle);
   }
   return sn_State;
}

const std::vector<std::string> & m_field_names()
{
   static std::vector<std::string> c_Names;
   if (c_Names.empty())
   {
      for (size_t x_Index = 0U; zel_eep_field_name(x_Index) != nullptr; ++x_Index)
      {
         c_Names.emplace_back(zel_eep_field_name(x_Index));
      }
   }
   return c_Names;
}

std::string m_full_field_name(const std::string & orc_Name)
{
   for (const std::string & rc_Full : m_field_names())
   {
      const size_t x_Dot = rc_Full.find('.');
      if ((orc_Name == rc_Full) || (orc_Name == rc_Full.substr(x_Dot + 1U)))
      {
         return rc_Full;
      }
   }
   return "";
}

std::string m_list_of(const std::string & orc_FullName)
{
   return orc_FullName.substr(0U, orc_FullName.find('.'));
}

const char * m_state_word(const int osn_State)
{
   switch (osn_State)
   {
   case ZEL_EEP_LIST_OK:
      return "ok";
   case ZEL_EEP_LIST_BAD:
      return "BAD";
   case ZEL_EEP_LIST_ERASED:
      return "ERASED";
   default:
      return "NOT PRODUCTION DATA";
   }
}
