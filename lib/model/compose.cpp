// A new image from a JSON description, and fields of an image changed by a
// description or by assignments. Every value is checked as it is stored in
// the lists' RAM images; a caller writes the image only when all were
// taken, so bad input leaves no trace.
#include <algorithm>
#include <cstdlib>

#include "model.h"
#include "zel_types.h"

namespace
{
using T_Json = nlohmann::ordered_json;

// Keys of a list object that "show --json" writes for reading only.
bool m_is_informative(const std::string & orc_Key)
{
   return (orc_Key == "first") || (orc_Key == "last");
}

// The "crc" object: only "stored" counts. False after reporting an error.
bool m_read_crc(T_EepAccess & ort_Access, const std::string & orc_Place, const T_Json & orc_Crc, bool & orq_Given,
                uint16_t & oru16_Crc)
{
   if (!orc_Crc.is_object())
   {
      m_error(ort_Access, orc_Place, "needs an object");
      return false;
   }
   for (const auto & rc_Item : orc_Crc.items())
   {
      if ((rc_Item.key() == "computed") || (rc_Item.key() == "valid") || (rc_Item.key() == "erased"))
      {
         continue;
      }
      if (rc_Item.key() != "stored")
      {
         m_error(ort_Access, orc_Place + "." + rc_Item.key(), "unknown field");
         return false;
      }
      if (!rc_Item.value().is_number_integer() ||
          (rc_Item.value().is_number_unsigned() ? (rc_Item.value().get<uint64_t>() > 0xFFFFU)
                                                : (rc_Item.value().get<int64_t>() < 0)))
      {
         m_error(ort_Access, orc_Place + ".stored", "needs an integer 0 to 65535");
         return false;
      }
      oru16_Crc = static_cast<uint16_t>(rc_Item.value().get<uint64_t>());
      orq_Given = true;
   }
   return true;
}

// Fills one list's RAM images from its description and stores the list:
// on the documented defaults, or with oq_Keep on the list as the model's image holds
// it.
bool m_create_list(T_EepAccess & ort_Access, const std::string & orc_Source, const uint32_t ou32_List,
                   const T_Json & orc_List, const bool oq_Keep = false)
{
   const std::string c_Place = orc_Source + ": " + gat_ImageLists[ou32_List].pcn_Name;
   bool q_CrcGiven = false;
   uint16_t u16_Crc = 0U;
   if (!orc_List.is_object())
   {
      m_error(ort_Access, c_Place, "needs an object");
      return false;
   }
   if (oq_Keep)
   {
      m_list_load(ort_Access, ou32_List);
   }
   else
   {
      m_list_defaults(ort_Access, ou32_List);
   }
   for (const auto & rc_Item : orc_List.items())
   {
      const std::string c_Field = c_Place + "." + rc_Item.key();
      if (m_is_informative(rc_Item.key()))
      {
         continue;
      }
      if (rc_Item.key() == "crc")
      {
         if (!m_read_crc(ort_Access, c_Field, rc_Item.value(), q_CrcGiven, u16_Crc))
         {
            return false;
         }
         continue;
      }
      const T_ImageField * const pt_Field = m_find_field(rc_Item.key(), ou32_List);
      if ((pt_Field == nullptr) || (rc_Item.key().find('.') != std::string::npos))
      {
         m_error(ort_Access, c_Field, "unknown field");
         return false;
      }
      const std::string c_Error = m_field_set(ort_Access, *pt_Field, rc_Item.value());
      if (!c_Error.empty())
      {
         m_error(ort_Access, c_Field, c_Error);
         return false;
      }
   }
   m_list_store(ort_Access, ou32_List, q_CrcGiven ? &u16_Crc : nullptr);
   return true;
}

// The image's size: --size, else the description's "size", else the
// default. The description's is checked even when --size overrides it.
bool m_create_size(T_EepAccess & ort_Access, const std::string & orc_Source, const T_Json & orc_Document,
                   uint32_t & oru32_Size)
{
   if (orc_Document.contains("size"))
   {
      const T_Json & rc_Size = orc_Document["size"];
      if (!rc_Size.is_number_unsigned() || (rc_Size.get<uint64_t>() < m_image_needed_size()) ||
          (rc_Size.get<uint64_t>() > IMG_MAX_SIZE))
      {
         m_error(ort_Access, orc_Source + ": size",
                 "needs an integer " + std::to_string(m_image_needed_size()) + " to " + std::to_string(IMG_MAX_SIZE));
         return false;
      }
      if (oru32_Size == 0U)
      {
         oru32_Size = static_cast<uint32_t>(rc_Size.get<uint64_t>());
      }
   }
   if (oru32_Size == 0U)
   {
      oru32_Size = IMG_DEFAULT_SIZE;
   }
   return true;
}

// A command-line value as JSON: numbers for the integer fields, a value in
// the text form show prints as the code or text it stands for, text else.
T_Json m_arg_value(const T_ImageField & orc_Field, const std::string & orc_Text)
{
   if ((orc_Field.e_Kind == E_FieldKind::eNUMBER) || (orc_Field.e_Kind == E_FieldKind::eMETHOD) ||
       (orc_Field.e_Kind == E_FieldKind::eSTATUS))
   {
      // A number beyond 64 bits comes back as the nearest 64-bit limit,
      // which no field's range holds: out of range, not "not a number".
      char * pcn_End = nullptr;
      const long long s64_Value = std::strtoll(orc_Text.c_str(), &pcn_End, 0);
      if (!orc_Text.empty() && (*pcn_End == '\0'))
      {
         return static_cast<int64_t>(s64_Value);
      }
   }
   return m_field_text_value(orc_Field, orc_Text);
}

// Every key of the description names a list (or the size).
bool m_lists_known(T_EepAccess & ort_Access, const std::string & orc_Source, const T_Json & orc_Document)
{
   const auto c_Items = orc_Document.items();
   const auto c_Unknown =
      std::find_if(c_Items.begin(), c_Items.end(),
                   [](const auto & orc_Item)
                   { return (orc_Item.key() != "size") && (m_find_list(orc_Item.key()) >= IV_LIST_COUNT); });
   if (c_Unknown != c_Items.end())
   {
      m_error(ort_Access, orc_Source + ": " + c_Unknown.key(), "unknown list");
      return false;
   }
   return true;
}
}  // namespace

// A list is loaded from its bytes, whatever its checksum, when its first
// field is assigned.
bool m_apply_assignment(T_EepAccess & ort_Access, const std::string & orc_Assignment,
                        bool (&oraq_Touched)[IV_LIST_COUNT])
{
   const size_t x_Equal = orc_Assignment.find('=');
   if (x_Equal == std::string::npos)
   {
      m_error(ort_Access, orc_Assignment, "needs FIELD=VALUE");
      return false;
   }
   const std::string c_Name = orc_Assignment.substr(0U, x_Equal);
   const T_ImageField * const pt_Field = m_find_field(c_Name, IV_LIST_COUNT);
   if (pt_Field == nullptr)
   {
      m_error(ort_Access, c_Name, "unknown field");
      return false;
   }
   if (!oraq_Touched[pt_Field->u32_List])
   {
      m_list_load(ort_Access, pt_Field->u32_List);
      oraq_Touched[pt_Field->u32_List] = true;
   }
   const std::string c_Error =
      m_field_assign(ort_Access, *pt_Field, m_arg_value(*pt_Field, orc_Assignment.substr(x_Equal + 1U)));
   if (!c_Error.empty())
   {
      m_error(ort_Access, c_Name, c_Error);
      return false;
   }
   return true;
}

bool m_apply_description(T_EepAccess & ort_Access, const std::string & orc_Source, const T_Json & orc_Document)
{
   if (!orc_Document.is_object())
   {
      m_error(ort_Access, orc_Source, "needs an object of lists");
      return false;
   }
   if (!m_lists_known(ort_Access, orc_Source, orc_Document))
   {
      return false;
   }
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      const char * const pcn_Name = gat_ImageLists[u32_List].pcn_Name;
      const T_ListCrc t_Crc = m_list_crc(ort_Access, u32_List);
      const bool q_Valid = (t_Crc.u16_Stored == t_Crc.u16_Computed);
      if (orc_Document.contains(pcn_Name) &&
          !m_create_list(ort_Access, orc_Source, u32_List, orc_Document[pcn_Name], q_Valid))
      {
         return false;
      }
   }
   return true;
}

bool m_apply_assignments(T_EepAccess & ort_Access, const std::vector<std::string> & orc_Assignments)
{
   bool aq_Touched[IV_LIST_COUNT] = {};
   if (!std::all_of(orc_Assignments.begin(), orc_Assignments.end(),
                    [&ort_Access, &aq_Touched](const std::string & orc_Assignment)
                    { return m_apply_assignment(ort_Access, orc_Assignment, aq_Touched); }))
   {
      return false;
   }
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      if (aq_Touched[u32_List])
      {
         m_list_store(ort_Access, u32_List, nullptr);
      }
   }
   return true;
}

bool m_create_from_json(T_EepAccess & ort_Access, const std::string & orc_Source, const T_Json & orc_Document,
                        uint32_t ou32_Size)
{
   if (!orc_Document.is_object())
   {
      m_error(ort_Access, orc_Source, "needs an object of lists");
      return false;
   }
   if (!m_create_size(ort_Access, orc_Source, orc_Document, ou32_Size))
   {
      return false;
   }
   if (!m_lists_known(ort_Access, orc_Source, orc_Document))
   {
      return false;
   }
   // An erased EEPROM reads 0xFF wherever no list lies.
   m_model_image(ort_Access).assign(ou32_Size, 0xFFU);
   m_image_bind(ort_Access);
   // Referred to, not copied: a copy's destruction allocates.
   const T_Json c_None = T_Json::object();
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      const char * const pcn_Name = gat_ImageLists[u32_List].pcn_Name;
      const T_Json & c_List = orc_Document.contains(pcn_Name) ? orc_Document[pcn_Name] : c_None;
      if (!m_create_list(ort_Access, orc_Source, u32_List, c_List))
      {
         return false;
      }
   }
   return true;
}
