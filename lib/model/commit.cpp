// A commit: an image or a description, then assignments and lists to
// reseal, onto the controller's EEPROM (zel_eep_image write and reseal, the
// library's zel_eep_commit) or an image file. The new content is composed in
// memory from the present content, read again under the exclusive lock (or,
// fresh, from the description and the defaults alone), compared list by
// list, and only the lists that differ are written, by the guarded write:
// the protection lifted and restored once, every list read back. Bad input,
// a refused identity change and a write that would keep unproven fields of
// a damaged or erased list are found before anything is written.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unistd.h>

#include "access.h"
#include "iv_def.h"
#include "iv_target.h"
#include "model.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"
#include "zel_update_err.h"

const T_Terms gt_ToolTerms = {"--identity", "--fresh", "\"zel_eep_image show\"", "\"zel_eep_image reseal\"",
                              "\"zel_eep_image write --fresh\""};
const T_Terms gt_LibraryTerms = {"ZEL_EEP_IDENTITY", "ZEL_EEP_FRESH", "zel_eep_list_state", "zel_eep_reseal",
                                 "zel_eep_set_fresh"};

namespace
{
using T_Json = nlohmann::ordered_json;

bool m_list_valid(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   const T_ListCrc t_Crc = m_list_crc(ort_Access, ou32_List);
   return t_Crc.u16_Stored == t_Crc.u16_Computed;
}

// The first list of the model's image whose checksum is bad, or the list count.
uint32_t m_first_damaged_list(T_EepAccess & ort_Access)
{
   uint32_t u32_List = 0U;
   while ((u32_List < IV_LIST_COUNT) && m_list_valid(ort_Access, u32_List))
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
std::vector<std::string> m_field_texts(T_EepAccess & ort_Access, const uint32_t ou32_List,
                                       const std::vector<uint8_t> & orc_Image)
{
   m_model_image(ort_Access) = orc_Image;
   m_list_load(ort_Access, ou32_List);
   std::vector<std::string> c_Texts;
   c_Texts.reserve(gat_ImageLists[ou32_List].u32_FieldCount);
   for (uint32_t u32_Field = 0U; u32_Field < gat_ImageLists[ou32_List].u32_FieldCount; ++u32_Field)
   {
      c_Texts.push_back(m_field_text(ort_Access, gat_ImageLists[ou32_List].pt_Fields[u32_Field]));
   }
   return c_Texts;
}

std::string m_crc_text(T_EepAccess & ort_Access, const uint32_t ou32_List, const std::vector<uint8_t> & orc_Image)
{
   m_model_image(ort_Access) = orc_Image;
   char acn_Text[8];
   (void)std::snprintf(acn_Text, sizeof(acn_Text), "0x%04X",
                       static_cast<unsigned int>(m_list_crc(ort_Access, ou32_List).u16_Stored));
   return acn_Text;
}

// One change per field whose text differs; a list that differs in bytes no
// field shows (a damaged checksum, bytes after a text's end) names its CRC.
void m_list_changes(T_EepAccess & ort_Access, const uint32_t ou32_List, const std::vector<uint8_t> & orc_Present,
                    const std::vector<uint8_t> & orc_Target, std::vector<T_Change> & orc_Changes)
{
   const T_ImageList & rt_List = gat_ImageLists[ou32_List];
   const std::vector<std::string> c_Old = m_field_texts(ort_Access, ou32_List, orc_Present);
   const std::vector<std::string> c_New = m_field_texts(ort_Access, ou32_List, orc_Target);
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
      orc_Changes.push_back(T_Change{std::string(rt_List.pcn_Name) + ".crc",
                                     m_crc_text(ort_Access, ou32_List, orc_Present),
                                     m_crc_text(ort_Access, ou32_List, orc_Target)});
   }
}

// An open seal is completed only by proof: the write's own content for
// SYSTEM closes it and equals the unit's in every other byte, checksum
// word included, so the unit holds exactly what this write intends but for
// the seal. No byte is ever searched for to match a checksum: a stored
// checksum may be the one from before the write, and one value in 256
// matches it by chance.
bool m_seal_completed(const std::vector<uint8_t> & orc_Present, const std::vector<uint8_t> & orc_Target)
{
   const uint32_t u32_Seal = m_system_seal_address();
   for (uint32_t u32_Byte = m_list_first(IV_LIST_SYSTEM); u32_Byte <= m_list_last(IV_LIST_SYSTEM); ++u32_Byte)
   {
      if ((u32_Byte != u32_Seal) && (orc_Present[u32_Byte] != orc_Target[u32_Byte]))
      {
         return false;
      }
   }
   return orc_Target[u32_Seal] != gu8_SystemSealOpen;
}

// The name a description or the fresh start gives in error lines.
std::string m_source_name(const T_Staged & orc_Source)
{
   return orc_Source.q_HasDescription ? orc_Source.c_DescriptionName : std::string(orc_Source.pt_Terms->pcn_Fresh);
}

// A description's list whose stored checksum does not match the list it
// describes is refused, whatever else the write changes in it.
bool m_description_checksums(T_EepAccess & ort_Access, const T_Staged & orc_Source)
{
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      if (orc_Source.c_Document.contains(gat_ImageLists[u32_List].pcn_Name) && !m_list_valid(ort_Access, u32_List))
      {
         m_error(ort_Access, orc_Source.c_DescriptionName + ": " + gat_ImageLists[u32_List].pcn_Name + ".crc.stored",
                 "does not match the list, not written");
         return false;
      }
   }
   return true;
}

// Whether the write gives every field of the list, by the description or
// by assignments, so that none of its present bytes is kept.
bool m_names_every_field(const uint32_t ou32_List, const T_Staged & orc_Source)
{
   const T_Json & orc_Document = orc_Source.c_Document;
   const T_ImageList & rt_List = gat_ImageLists[ou32_List];
   std::vector<bool> c_Named(rt_List.u32_FieldCount, false);
   if (orc_Document.is_object() && orc_Document.contains(rt_List.pcn_Name))
   {
      for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
      {
         c_Named[u32_Field] = orc_Document[rt_List.pcn_Name].contains(rt_List.pt_Fields[u32_Field].pcn_Name);
      }
   }
   for (const std::string & rc_Assignment : orc_Source.c_Assignments)
   {
      const T_ImageField * const pt_Field =
         m_find_field(rc_Assignment.substr(0U, rc_Assignment.find('=')), IV_LIST_COUNT);
      if ((pt_Field != nullptr) && (pt_Field->u32_List == ou32_List))
      {
         c_Named[static_cast<size_t>(pt_Field - rt_List.pt_Fields)] = true;
      }
   }
   return std::find(c_Named.begin(), c_Named.end(), false) == c_Named.end();
}

bool m_is_resealed(const uint32_t ou32_List, const T_Staged & orc_Source)
{
   return std::find(orc_Source.c_Reseal.begin(), orc_Source.c_Reseal.end(), ou32_List) != orc_Source.c_Reseal.end();
}

// A reseal keeps the present content, and an open seal's byte is not
// content: SYSTEM with its seal open is resealed only with its device type
// given.
bool m_reseal_knows_type(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base,
                         const std::vector<uint8_t> & orc_Target)
{
   m_model_image(ort_Access) = orc_Base;
   if (!m_is_resealed(IV_LIST_SYSTEM, orc_Source) || !m_system_seal_open(ort_Access) ||
       (orc_Target[m_system_seal_address()] != gu8_SystemSealOpen))
   {
      return true;
   }
   m_error(ort_Access, gat_ImageLists[IV_LIST_SYSTEM].pcn_Name,
           "seal open on the unit (a write of the identity cut short): the device type is not known; nothing "
           "written. Give system.type with the reseal, or give every field of the list");
   return false;
}

// A list whose checksum is bad or that is erased on the unit is written
// only with every field given: its other bytes may be an interrupted
// write's or damage, and are neither kept nor replaced by defaults. SYSTEM
// with its seal open is also written when the write completes it by proof.
bool m_untrusted_lists_given(T_EepAccess & ort_Access, const T_Staged & orc_Source,
                             const std::vector<uint8_t> & orc_Base, const std::vector<uint8_t> & orc_Target)
{
   if (orc_Source.q_Fresh || orc_Source.q_HasImage)
   {
      return true;
   }
   if (!m_reseal_knows_type(ort_Access, orc_Source, orc_Base, orc_Target))
   {
      return false;
   }
   m_model_image(ort_Access) = orc_Base;
   const bool q_Completed = m_system_seal_open(ort_Access) && m_seal_completed(orc_Base, orc_Target);
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      const E_ListState e_State = m_list_state(ort_Access, u32_List);
      if (((e_State != E_ListState::eDAMAGED) && (e_State != E_ListState::eERASED)) ||
          !m_list_differs(u32_List, orc_Base, orc_Target) || m_names_every_field(u32_List, orc_Source) ||
          m_is_resealed(u32_List, orc_Source) || ((u32_List == IV_LIST_SYSTEM) && q_Completed))
      {
         continue;
      }
      const T_Terms & rt_Terms = *orc_Source.pt_Terms;
      m_error(ort_Access, gat_ImageLists[u32_List].pcn_Name,
              std::string((e_State == E_ListState::eERASED) ? "erased on the unit"
                                                            : "checksum invalid on the unit (an interrupted write "
                                                              "or damage)") +
                 ", and this write does not give all its fields; nothing written. Check it with " + rt_Terms.pcn_Show +
                 ", then give every field of the list, reseal it (" + rt_Terms.pcn_Reseal +
                 ") or start the unit over (" + rt_Terms.pcn_StartOver + ")");
      return false;
   }
   return true;
}

// The unit's identity is two lists: a write that gives one of them while
// the other stays erased would leave a unit half programmed, which the
// library and zel_eep read as erased or not at all. Refused before
// anything is written.
bool m_identity_whole(T_EepAccess & ort_Access, const std::vector<uint8_t> & orc_Target,
                      const std::vector<uint32_t> & orc_Lists)
{
   if (std::none_of(orc_Lists.begin(), orc_Lists.end(), &m_is_identity_list))
   {
      return true;
   }
   m_model_image(ort_Access) = orc_Target;
   constexpr uint32_t au32_Identity[] = {IV_LIST_TABLE_IDENT, IV_LIST_SYSTEM};
   const auto c_Erased = std::find_if(std::begin(au32_Identity), std::end(au32_Identity),
                                      [&ort_Access](const uint32_t ou32_List)
                                      { return m_list_state(ort_Access, ou32_List) == E_ListState::eERASED; });
   if (c_Erased == std::end(au32_Identity))
   {
      return true;
   }
   m_error(ort_Access, gat_ImageLists[*c_Erased].pcn_Name,
           "erased, and this write of the unit's identity leaves it so; nothing written. Give it too, or start the "
           "unit over (\"zel_eep_image write --fresh\")");
   return false;
}

// The number of images a description or assignment sets stays within the
// list's image slots; an image is written as it is, and a number the write
// leaves as the unit holds it is not judged.
bool m_images_fit(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base,
                  const std::vector<uint8_t> & orc_Target)
{
   m_model_image(ort_Access) = orc_Base;
   m_list_load(ort_Access, IV_LIST_UPDATE_STATUS);
   const uint8_t u8_Before = ort_Access.t_Ram.t_UpdateStatus.u8_NumImages;
   m_model_image(ort_Access) = orc_Target;
   m_list_load(ort_Access, IV_LIST_UPDATE_STATUS);
   if (orc_Source.q_HasImage || (ort_Access.t_Ram.t_UpdateStatus.u8_NumImages <= IV_UPDATE_IMAGE_SLOTS) ||
       (!orc_Source.q_Fresh && (ort_Access.t_Ram.t_UpdateStatus.u8_NumImages == u8_Before)))
   {
      return true;
   }
   // One literal: the text is fixed by the list's layout.
   static_assert(IV_UPDATE_IMAGE_SLOTS == 5U, "the message names the slot count");
   m_error(ort_Access, "updatestatus.numimages", "at most 5, the list's image slots; nothing written");
   return false;
}

// The fresh start lays down this data set's identity in TABLE_IDENT.
bool m_fresh_identity(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Target)
{
   m_model_image(ort_Access) = orc_Target;
   if (!orc_Source.q_Fresh || (m_list_state(ort_Access, IV_LIST_TABLE_IDENT) == E_ListState::eVALID))
   {
      return true;
   }
   m_error(ort_Access, "table_ident",
           std::string(orc_Source.pt_Terms->pcn_Fresh) + " lays down the data set's identity; nothing written");
   return false;
}

// The lists that differ and their changes, line by line.
void m_find_changes(T_EepAccess & ort_Access, const std::vector<uint8_t> & orc_Present,
                    const std::vector<uint8_t> & orc_Target, std::vector<uint32_t> & orc_Lists,
                    std::vector<T_Change> & orc_Changes)
{
   for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
   {
      if (m_list_differs(u32_List, orc_Present, orc_Target))
      {
         orc_Lists.push_back(u32_List);
         m_list_changes(ort_Access, u32_List, orc_Present, orc_Target, orc_Changes);
      }
   }
}

// No list is written with a checksum that does not match it.
bool m_checksums_match(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Target,
                       const std::vector<uint32_t> & orc_Lists)
{
   m_model_image(ort_Access) = orc_Target;
   const auto c_Damaged =
      std::find_if(orc_Lists.begin(), orc_Lists.end(),
                   [&ort_Access](const uint32_t ou32_List) { return !m_list_valid(ort_Access, ou32_List); });
   if (c_Damaged != orc_Lists.end())
   {
      m_error(ort_Access, m_source_name(orc_Source) + ": " + gat_ImageLists[*c_Damaged].pcn_Name + ".crc",
              "does not match the list, not written");
      return false;
   }
   return true;
}

// TABLE_IDENT and SYSTEM identify the unit: changed only on request (the
// fresh start is one).
bool m_identity_allowed(T_EepAccess & ort_Access, const std::vector<T_Change> & orc_Changes, const bool oq_Identity,
                        const T_Terms & ort_Terms)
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
      m_error(ort_Access, c_Names,
              std::string("the unit's identity; changed only with ") + ort_Terms.pcn_Identity + ", nothing written");
      return false;
   }
   return true;
}

// A list to reseal that is erased on the unit has nothing to keep.
bool m_resealed_not_erased(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base)
{
   m_model_image(ort_Access) = orc_Base;
   const auto c_Erased = std::find_if(orc_Source.c_Reseal.begin(), orc_Source.c_Reseal.end(),
                                      [&ort_Access](const uint32_t ou32_List)
                                      { return m_list_state(ort_Access, ou32_List) == E_ListState::eERASED; });
   if (c_Erased != orc_Source.c_Reseal.end())
   {
      m_error(ort_Access, gat_ImageLists[*c_Erased].pcn_Name,
              std::string("erased, nothing to reseal; nothing written. Write the "
                          "unit with ") +
                 orc_Source.pt_Terms->pcn_StartOver);
      return false;
   }
   return true;
}

// The library's code for a failed guarded access.
int m_access_error(const T_EepAccess & orc_Access, const int32_t os32_Result)
{
   if (os32_Result == C_BUSY)
   {
      return eCOMMIT_BUSY;
   }
   if (m_failure_at_protection(orc_Access))
   {
      return eCOMMIT_PROTECTION;
   }
   if (os32_Result == C_RD_WR)
   {
      return eCOMMIT_VERIFY;
   }
   return (os32_Result == C_CONFIG) ? eCOMMIT_CONFIG : eCOMMIT_DEVICE;
}

// The unit's content read under its lock (exclusive for a write), held
// until the commit ends; orc_Base is the same content.
int m_load_present(T_EepAccess & ort_Access, const std::string & orc_Eeprom, const bool oq_Exclusive,
                   std::vector<uint8_t> & orc_Present, std::vector<uint8_t> & orc_Base)
{
   if (zel_iv_check(ort_Access.t_Target, orc_Eeprom.c_str()) != C_NO_ERR)
   {
      m_error(ort_Access, orc_Eeprom, zel_iv_reason_text(ort_Access.t_Target.t_Fault.s32_Reason));
      return eCOMMIT_DEVICE;
   }
   // Read under the lock the write keeps, so no other writer changes the
   // content in between.
   m_instance_lock_setup(ort_Access.t_Lock, orc_Eeprom.c_str(), oq_Exclusive);
   m_failure_clear(ort_Access);
   const int32_t s32_Lock = m_instance_lock(ort_Access.t_Lock, ort_Access.t_Target);
   if (s32_Lock != C_NO_ERR)
   {
      if (s32_Lock == C_NOACT)
      {
         m_failure_note(ort_Access, E_AccessFailure::eFILE, 0U);
      }
      m_error(ort_Access, orc_Eeprom, m_eep_failure_text(ort_Access, s32_Lock));
      return m_access_error(ort_Access, s32_Lock);
   }
   // A protection that an interrupted write left lifted is restored first,
   // whatever the commit then finds (a dry run, a refusal).
   (void)m_restore_left_protection(ort_Access);
   // Read through the descriptor the lock is on, which the write then
   // goes through too: the content is the locked file's.
   const int sn_Locked = m_instance_lock_file(ort_Access.t_Lock, false);
   const bool q_Read = (sn_Locked >= 0)
                          ? ((lseek(sn_Locked, 0, SEEK_SET) == 0) && m_read_image(ort_Access, sn_Locked, orc_Eeprom))
                          : m_load_image(ort_Access, orc_Eeprom, false);
   if (!q_Read)
   {
      return eCOMMIT_DEVICE;
   }
   orc_Present = m_model_image(ort_Access);
   orc_Base = m_model_image(ort_Access);
   return eCOMMIT_OK;
}

// Writes the lists of the new content through the guarded write.
int m_write_unit_lists(T_EepAccess & ort_Access, const std::string & orc_Eeprom,
                       const std::vector<uint8_t> & orc_Target, const std::vector<uint32_t> & orc_Lists)
{
   m_model_image(ort_Access) = orc_Target;
   m_image_bind(ort_Access);
   for (const uint32_t u32_List : orc_Lists)
   {
      m_list_load(ort_Access, u32_List);
   }
   int32_t s32_Return = zel_iv_init(ort_Access.t_Target, ort_Access.t_Driver, orc_Eeprom.c_str());
   if (s32_Return == C_NO_ERR)
   {
      s32_Return = m_eep_write_lists(ort_Access, orc_Lists.data(), static_cast<uint32_t>(orc_Lists.size()));
   }
   if (s32_Return != C_NO_ERR)
   {
      // A lock file that cannot be used is named, with the reason, on the
      // line before; the configuration itself is sound, and the protection
      // was never lifted.
      const bool q_LockFile = (s32_Return == C_CONFIG) && (m_eep_failure_detail(ort_Access)[0] == '\0');
      m_error(ort_Access, orc_Eeprom,
              q_LockFile ? "the lock file cannot be used; nothing written"
                         : m_eep_failure_text(ort_Access, s32_Return));
      return m_access_error(ort_Access, s32_Return);
   }
   return eCOMMIT_OK;
}

// Composes on the base and checks the result: the target in orc_Target,
// the lists that differ and their changes. 0 or the code after reporting.
int m_prepare(T_EepAccess & ort_Access, const T_Staged & orc_Source, const bool oq_Identity,
              const std::vector<uint8_t> & orc_Present, const std::vector<uint8_t> & orc_Base,
              std::vector<uint8_t> & orc_Target, std::vector<uint32_t> & orc_Lists, std::vector<T_Change> & orc_Changes)
{
   if (!m_resealed_not_erased(ort_Access, orc_Source, orc_Base))
   {
      return eCOMMIT_DAMAGED;
   }
   if (!m_compose(ort_Access, orc_Source, orc_Base, true))
   {
      return eCOMMIT_INPUT;
   }
   orc_Target = m_model_image(ort_Access);
   m_find_changes(ort_Access, orc_Present, orc_Target, orc_Lists, orc_Changes);
   if (!m_untrusted_lists_given(ort_Access, orc_Source, orc_Base, orc_Target) ||
       !m_identity_whole(ort_Access, orc_Target, orc_Lists))
   {
      return eCOMMIT_DAMAGED;
   }
   if (!m_images_fit(ort_Access, orc_Source, orc_Base, orc_Target) ||
       !m_fresh_identity(ort_Access, orc_Source, orc_Target) ||
       !m_checksums_match(ort_Access, orc_Source, orc_Target, orc_Lists))
   {
      return eCOMMIT_INPUT;
   }
   if (!m_identity_allowed(ort_Access, orc_Changes, oq_Identity || orc_Source.q_Fresh, *orc_Source.pt_Terms))
   {
      return eCOMMIT_IDENTITY;
   }
   return eCOMMIT_OK;
}
}  // namespace

bool m_changes_in_bounds(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base)
{
   const std::vector<uint8_t> c_Target = m_model_image(ort_Access);
   const bool q_Fit = m_images_fit(ort_Access, orc_Source, orc_Base, c_Target);
   m_model_image(ort_Access) = c_Target;
   m_image_bind(ort_Access);
   return q_Fit;
}

uint32_t m_first_damaged(T_EepAccess & ort_Access, const std::vector<uint8_t> & orc_Image)
{
   m_model_image(ort_Access) = orc_Image;
   m_image_bind(ort_Access);
   return m_first_damaged_list(ort_Access);
}

bool m_compose(T_EepAccess & ort_Access, const T_Staged & orc_Source, const std::vector<uint8_t> & orc_Base,
               const bool oq_Unit)
{
   if (orc_Source.q_Fresh)
   {
      if (!m_create_from_json(ort_Access, m_source_name(orc_Source),
                              orc_Source.q_HasDescription ? orc_Source.c_Document : T_Json::object(),
                              static_cast<uint32_t>(orc_Base.size())))
      {
         return false;
      }
   }
   else
   {
      m_model_image(ort_Access) = orc_Source.q_HasImage ? orc_Source.c_Image : orc_Base;
      m_image_bind(ort_Access);
      if (orc_Source.q_HasDescription &&
          !m_apply_description(ort_Access, orc_Source.c_DescriptionName, orc_Source.c_Document))
      {
         return false;
      }
   }
   if (oq_Unit && orc_Source.q_HasDescription && !m_description_checksums(ort_Access, orc_Source))
   {
      return false;
   }
   if (!m_apply_assignments(ort_Access, orc_Source.c_Assignments))
   {
      return false;
   }
   // The present content again with a checksum computed over it.
   for (const uint32_t u32_List : orc_Source.c_Reseal)
   {
      m_list_load(ort_Access, u32_List);
      m_list_store(ort_Access, u32_List, nullptr);
   }
   return true;
}

int m_commit_unit(T_EepAccess & ort_Access, const std::string & orc_Eeprom, const T_Staged & orc_Source,
                  const uint32_t ou32_Flags, std::vector<T_Change> & orc_Changes, std::vector<uint8_t> & orc_Content,
                  std::vector<uint8_t> & orc_Base)
{
   const bool q_DryRun = (ou32_Flags & gu32_CommitDryRun) != 0U;
   std::vector<uint8_t> c_Present;
   std::vector<uint8_t> & c_Base = orc_Base;
   c_Base.clear();
   int sn_Return = m_load_present(ort_Access, orc_Eeprom, !q_DryRun, c_Present, c_Base);
   std::vector<uint8_t> c_Target;
   std::vector<uint32_t> c_Lists;
   if (sn_Return == eCOMMIT_OK)
   {
      sn_Return = m_prepare(ort_Access, orc_Source, (ou32_Flags & gu32_CommitIdentity) != 0U, c_Present, c_Base,
                            c_Target, c_Lists, orc_Changes);
   }
   if ((sn_Return == eCOMMIT_OK) && !q_DryRun)
   {
      sn_Return = m_write_unit_lists(ort_Access, orc_Eeprom, c_Target, c_Lists);
   }
   if (sn_Return != eCOMMIT_OK)
   {
      orc_Changes.clear();
      return sn_Return;
   }
   // Moved, not copied: nothing after the write may run out of memory.
   orc_Content.swap(q_DryRun ? c_Present : c_Target);
   return static_cast<int>(c_Lists.size());
}

int m_commit_file(T_EepAccess & ort_Access, const std::string & orc_Path, const T_Staged & orc_Source,
                  const uint32_t ou32_Flags, std::vector<T_Change> & orc_Changes, std::vector<uint8_t> & orc_Content,
                  std::vector<uint8_t> & orc_Base)
{
   orc_Base.clear();
   // Locked from here to the rename, as zel_eep_image set locks it.
   T_ImageTarget c_Target;
   if (!m_open_target(ort_Access, orc_Path, true, c_Target) || !m_read_image(ort_Access, c_Target.sn_File, orc_Path))
   {
      return eCOMMIT_DEVICE;
   }
   std::vector<uint8_t> c_Present = m_model_image(ort_Access);
   orc_Base = c_Present;
   std::vector<uint8_t> c_New;
   std::vector<uint32_t> c_Lists;
   int sn_Return = m_prepare(ort_Access, orc_Source, (ou32_Flags & gu32_CommitIdentity) != 0U, c_Present, c_Present,
                             c_New, c_Lists, orc_Changes);
   if ((sn_Return == eCOMMIT_OK) && ((ou32_Flags & gu32_CommitDryRun) == 0U) && !c_Lists.empty())
   {
      m_model_image(ort_Access) = c_New;
      m_image_bind(ort_Access);
      sn_Return = m_save_image(ort_Access, c_Target) ? eCOMMIT_OK : eCOMMIT_DEVICE;
   }
   if (sn_Return != eCOMMIT_OK)
   {
      orc_Changes.clear();
      return sn_Return;
   }
   orc_Content.swap(((ou32_Flags & gu32_CommitDryRun) != 0U) ? c_Present : c_New);
   return static_cast<int>(c_Lists.size());
}
