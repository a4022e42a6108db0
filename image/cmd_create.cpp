// create: a new image from a JSON description. set: fields of an existing
// image changed. Both check every value before anything is written and
// replace the image file whole (image_write.cpp), so bad input leaves no
// trace.
#include <algorithm>

#include "image.h"
#include "zel_types.h"

using T_Json = nlohmann::ordered_json;

int m_cmd_create(T_EepAccess & ort_Access, const std::string & orc_Description, const std::string & orc_Image,
                 const uint32_t ou32_Size)
{
   T_Json c_Document;
   T_ImageTarget c_Target;
   if (!m_read_json(ort_Access, orc_Description, c_Document) ||
       !m_create_from_json(ort_Access, orc_Description, c_Document, ou32_Size) ||
       !m_open_target(ort_Access, orc_Image, false, c_Target))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   return m_save_image(ort_Access, c_Target) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}

int m_cmd_set(T_EepAccess & ort_Access, const std::string & orc_Image, const std::vector<std::string> & orc_Assignments,
              const bool oq_KeepCrc)
{
   // Locked from here to the rename: a concurrent set waits and then
   // starts from this one's result.
   T_ImageTarget c_Target;
   if (!m_open_target(ort_Access, orc_Image, true, c_Target) || !m_read_image(ort_Access, c_Target.sn_File, orc_Image))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   bool aq_Touched[IV_LIST_COUNT] = {};
   uint16_t au16_OldCrc[IV_LIST_COUNT];
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      au16_OldCrc[u32_List] = m_list_crc(ort_Access, u32_List).u16_Stored;
   }
   // In order, stopping at the first that cannot be applied.
   if (!std::all_of(orc_Assignments.begin(), orc_Assignments.end(),
                    [&ort_Access, &aq_Touched](const std::string & orc_Assignment)
                    { return m_apply_assignment(ort_Access, orc_Assignment, aq_Touched); }))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      if (aq_Touched[u32_List])
      {
         m_list_store(ort_Access, u32_List, oq_KeepCrc ? &au16_OldCrc[u32_List] : nullptr);
      }
   }
   return m_save_image(ort_Access, c_Target) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}
