// write: an image or a description, then assignments, onto the controller's
// EEPROM. The new content is composed in memory from the unit's present
// content, compared list by list, and only the lists that differ are written,
// by the tool's guarded write: under its exclusive lock, the protection
// lifted and restored once, every list read back. Bad input and a refused
// identity change are found before anything is written.
#include <algorithm>
#include <cstdio>

#include "image.h"
#include "iv_target.h"
#include "tool.h"
#include "zel_types.h"
#include "zel_update_err.h"

namespace
{
using T_Json = nlohmann::ordered_json;

struct T_Change
{
   std::string c_Name;  // LIST.FIELD
   std::string c_Old;
   std::string c_New;
};

bool m_list_valid(const uint32_t ou32_List)
{
   const T_ListCrc t_Crc = m_list_crc(ou32_List);
   return t_Crc.u16_Stored == t_Crc.u16_Computed;
}

// The first list of gc_Image whose checksum is bad, or the list count.
uint32_t m_first_damaged_list()
{
   uint32_t u32_List = 0U;
   while ((u32_List < IV_LIST_COUNT) && m_list_valid(u32_List))
   {
      ++u32_List;
   }
   return u32_List;
}

bool m_list_differs(const uint32_t ou32_List, const std::vector<uint8_t> & orc_Present,
                    const std::vector<uint8_t> & orc_Target)
{
   const auto c_Begin = static_cast<std::ptrdiff_t>(m_list_first(ou32_List));
   const auto c_End = static_cast<std::ptrdiff_t>(m_list_last(ou32_List)) + 1;
   return !std::equal(orc_Present.begin() + c_Begin, orc_Present.begin() + c_End, orc_Target.begin() + c_Begin);
}

// The text of every field of the list in the image.
std::vector<std::string> m_field_texts(const uint32_t ou32_List, const std::vector<uint8_t> & orc_Image)
{
   gc_Image = orc_Image;
   m_list_load(ou32_List);
   std::vector<std::string> c_Texts;
   c_Texts.reserve(gat_ImageLists[ou32_List].u32_FieldCount);
   for (uint32_t u32_Field = 0U; u32_Field < gat_ImageLists[ou32_List].u32_FieldCount; ++u32_Field)
   {
      c_Texts.push_back(m_field_text(gat_ImageLists[ou32_List].pt_Fields[u32_Field]));
   }
   return c_Texts;
}

std::string m_crc_text(const uint32_t ou32_List, const std::vector<uint8_t> & orc_Image)
{
   gc_Image = orc_Image;
   char acn_Text[8];
   (void)std::snprintf(acn_Text, sizeof(acn_Text), "0x%04X",
                       static_cast<unsigned int>(m_list_crc(ou32_List).u16_Stored));
   return acn_Text;
}

// One change per field whose text differs; a list that differs in bytes no
// field shows (a damaged checksum, bytes after a text's end) names its CRC.
void m_list_changes(const uint32_t ou32_List, const std::vector<uint8_t> & orc_Present,
                    const std::vector<uint8_t> & orc_Target, std::vector<T_Change> & orc_Changes)
{
   const T_ImageList & rt_List = gat_ImageLists[ou32_List];
   const std::vector<std::string> c_Old = m_field_texts(ou32_List, orc_Present);
   const std::vector<std::string> c_New = m_field_texts(ou32_List, orc_Target);
   const size_t x_Before = orc_Changes.size();
   for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
   {
      if (c_Old[u32_Field] != c_New[u32_Field])
      {
         orc_Changes.push_back(T_Change{std::string(rt_List.pcn_Name) + "." + rt_List.pt_Fields[u32_Field].pcn_Name,
                                        c_Old[u32_Field], c_New[u32_Field]});
      }
   }
   if (orc_Changes.size() == x_Before)
   {
      orc_Changes.push_back(T_Change{std::string(rt_List.pcn_Name) + ".crc", m_crc_text(ou32_List, orc_Present),
                                     m_crc_text(ou32_List, orc_Target)});
   }
}

// The source in gc_Image, checked: an image whose lists are all valid, or a
// description parsed. False after reporting an error.
bool m_read_source(const T_LiveSource & orc_Source, std::vector<uint8_t> & orc_Image, T_Json & orc_Document)
{
   if (!orc_Source.c_Description.empty())
   {
      return m_read_json(orc_Source.c_Description, orc_Document);
   }
   if (orc_Source.c_Image.empty())
   {
      return true;
   }
   if (!m_load_image(orc_Source.c_Image, false))
   {
      return false;
   }
   const uint32_t u32_Damaged = m_first_damaged_list();
   if (u32_Damaged < IV_LIST_COUNT)
   {
      m_error(orc_Source.c_Image + ": " + gat_ImageLists[u32_Damaged].pcn_Name, "checksum invalid, not written");
      return false;
   }
   orc_Image = gc_Image;
   return true;
}

// The new content in gc_Image, on the present content (or the image);
// false after reporting an error.
bool m_compose(const T_LiveSource & orc_Source, const std::vector<uint8_t> & orc_Image, const T_Json & orc_Document)
{
   if (!orc_Source.c_Image.empty())
   {
      gc_Image = orc_Image;
   }
   if (!orc_Source.c_Description.empty() && !m_apply_description(orc_Source.c_Description, orc_Document))
   {
      return false;
   }
   return m_apply_assignments(orc_Source.c_Assignments);
}

// The lists that differ and their changes, line by line.
void m_find_changes(const std::vector<uint8_t> & orc_Present, const std::vector<uint8_t> & orc_Target,
                    std::vector<uint32_t> & orc_Lists, std::vector<T_Change> & orc_Changes)
{
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      if (m_list_differs(u32_List, orc_Present, orc_Target))
      {
         orc_Lists.push_back(u32_List);
         m_list_changes(u32_List, orc_Present, orc_Target, orc_Changes);
      }
   }
}

// A description may give a stored checksum; the EEPROM gets none that does
// not match its list.
bool m_checksums_match(const T_LiveSource & orc_Source, const std::vector<uint8_t> & orc_Target,
                       const std::vector<uint32_t> & orc_Lists)
{
   gc_Image = orc_Target;
   const auto c_Damaged = std::find_if(orc_Lists.begin(), orc_Lists.end(),
                                       [](const uint32_t ou32_List) { return !m_list_valid(ou32_List); });
   if (c_Damaged != orc_Lists.end())
   {
      m_error(orc_Source.c_Description + ": " + gat_ImageLists[*c_Damaged].pcn_Name + ".crc.stored",
              "does not match the list, not written");
      return false;
   }
   return true;
}

// TABLE_IDENT and SYSTEM identify the unit: changed only on request.
bool m_identity_allowed(const std::vector<T_Change> & orc_Changes, const bool oq_Identity)
{
   std::string c_Names;
   for (const T_Change & rc_Change : orc_Changes)
   {
      const std::string c_List = rc_Change.c_Name.substr(0U, rc_Change.c_Name.find('.'));
      if ((c_List == gat_ImageLists[IV_LIST_TABLE_IDENT].pcn_Name) ||
          (c_List == gat_ImageLists[IV_LIST_SYSTEM].pcn_Name))
      {
         c_Names += (c_Names.empty() ? "" : ", ") + rc_Change.c_Name;
      }
   }
   if (!oq_Identity && !c_Names.empty())
   {
      m_error(c_Names, "the unit's identity; changed only with --identity, nothing written");
      return false;
   }
   return true;
}

int m_print_changes(const std::vector<T_Change> & orc_Changes)
{
   for (const T_Change & rc_Change : orc_Changes)
   {
      std::printf("%s: %s -> %s\n", rc_Change.c_Name.c_str(), rc_Change.c_Old.c_str(), rc_Change.c_New.c_str());
   }
   if ((std::fflush(stdout) != 0) || (std::ferror(stdout) != 0))
   {
      m_error("standard output", "write error");
      return IMG_EXIT_BAD_INPUT;
   }
   return IMG_EXIT_OK;
}

// Writes the lists of the new content through the guarded write.
int m_write_lists(const std::string & orc_Eeprom, const std::vector<uint8_t> & orc_Target,
                  const std::vector<uint32_t> & orc_Lists)
{
   gc_Image = orc_Target;
   m_image_bind();
   for (const uint32_t u32_List : orc_Lists)
   {
      m_list_load(u32_List);
   }
   int32_t s32_Return = zel_iv_init(orc_Eeprom.c_str());
   if (s32_Return == C_NO_ERR)
   {
      s32_Return = m_eep_write_lists(orc_Lists.data(), static_cast<uint32_t>(orc_Lists.size()));
   }
   if (s32_Return != C_NO_ERR)
   {
      m_error(orc_Eeprom, m_eep_failure_text(s32_Return));
      return IMG_EXIT_DEVICE;
   }
   return IMG_EXIT_OK;
}
}  // namespace

int m_cmd_live_write(const T_LiveSource & orc_Source)
{
   std::vector<uint8_t> c_Image;
   T_Json c_Document;
   if (!m_read_source(orc_Source, c_Image, c_Document))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   std::string c_Eeprom;
   if (!m_live_eeprom(c_Eeprom))
   {
      return IMG_EXIT_DEVICE;
   }
   // The present content is read under the lock the write keeps, so no
   // other writer changes it in between.
   m_instance_lock_setup(c_Eeprom.c_str(), !orc_Source.q_DryRun);
   const int32_t s32_Lock = m_instance_lock();
   if (s32_Lock != C_NO_ERR)
   {
      if (s32_Lock == C_NOACT)
      {
         m_failure_note(E_AccessFailure::eFILE, 0U);
      }
      m_error(c_Eeprom, m_eep_failure_text(s32_Lock));
      return IMG_EXIT_DEVICE;
   }
   if (!m_load_image(c_Eeprom, false))
   {
      return IMG_EXIT_DEVICE;
   }
   const std::vector<uint8_t> c_Present = gc_Image;
   if (!m_compose(orc_Source, c_Image, c_Document))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   const std::vector<uint8_t> c_Target = gc_Image;
   std::vector<uint32_t> c_Lists;
   std::vector<T_Change> c_Changes;
   m_find_changes(c_Present, c_Target, c_Lists, c_Changes);
   if (!m_checksums_match(orc_Source, c_Target, c_Lists) || !m_identity_allowed(c_Changes, orc_Source.q_Identity))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   if (!orc_Source.q_DryRun)
   {
      const int sn_Status = m_write_lists(c_Eeprom, c_Target, c_Lists);
      if (sn_Status != IMG_EXIT_OK)
      {
         return sn_Status;
      }
   }
   // Written is written: a report that could not be printed is the
   // device's status, not bad input.
   const int sn_Report = m_print_changes(c_Changes);
   return ((sn_Report != IMG_EXIT_OK) && !orc_Source.q_DryRun) ? IMG_EXIT_DEVICE : sn_Report;
}
