// zel_eep_image: composes, inspects and checks EEPROM images off the
// controller, on the image model of the library's folder. This is its
// command line: the commands, the texts they print and the write onto the
// controller's EEPROM.
#ifndef ZEL_EEP_IMAGE_H
#define ZEL_EEP_IMAGE_H

#include <string>
#include <vector>

#include "model.h"
#include "zel_eep.h"

// Exit statuses: 1 for "check" finding a damaged list, "diff" finding a
// difference and "get" leaving out a field of a damaged list.
constexpr int IMG_EXIT_OK = 0;
constexpr int IMG_EXIT_BAD_LIST = 1;
constexpr int IMG_EXIT_DIFFERENT = 1;
constexpr int IMG_EXIT_DAMAGED_FIELD = 1;
constexpr int IMG_EXIT_BAD_INPUT = 2;
// The controller's EEPROM could not be reached, locked, written or verified.
constexpr int IMG_EXIT_DEVICE = 1;

// The image in the model's image as the description "show --json" prints, and as
// the text "show" prints.
nlohmann::ordered_json m_image_json(T_EepAccess & ort_Access);
void m_print_image_text(T_EepAccess & ort_Access);

// One list of the model's image as "show" prints it.
void m_print_list_text(T_EepAccess & ort_Access, uint32_t ou32_List);

// What "write" puts on the controller's EEPROM: an image or a description
// (at most one; empty when none), then the assignments.
struct T_LiveSource
{
   std::string c_Image;
   std::string c_Description;
   std::vector<std::string> c_Assignments;
   bool q_DryRun = false;
   bool q_Identity = false;
   bool q_Fresh = false;  // every list from the description and the defaults
};

// show and check on the image in the model's image; the exit status.
int m_show_loaded(T_EepAccess & ort_Access, bool oq_Json);
int m_check_loaded(T_EepAccess & ort_Access);

// The library's message on standard error, line by line after this
// program's name.
void m_print_message(const zel_eep * opt_Handle);
// That, and the exit status of the failed call: bad input, or the device's.
int m_live_failed(const zel_eep * opt_Handle, int osn_Error);
// The last commit's changes as "LIST.FIELD: OLD -> NEW" lines.
void m_print_changes(const zel_eep * opt_Handle);

// Commands; each returns the exit status.
int m_cmd_show(T_EepAccess & ort_Access, const std::string & orc_Image, bool oq_Json);
int m_cmd_check(T_EepAccess & ort_Access, const std::string & orc_Image);
int m_cmd_create(T_EepAccess & ort_Access, const std::string & orc_Description, const std::string & orc_Image,
                 uint32_t ou32_Size);
int m_cmd_set(T_EepAccess & ort_Access, const std::string & orc_Image, const std::vector<std::string> & orc_Assignments,
              bool oq_KeepCrc);
// On the controller's EEPROM, through the library's interface: show and
// check, where it is, a copy of it, a write onto it.
int m_cmd_live_show(T_EepAccess & ort_Access, bool oq_Json);
int m_cmd_live_check(T_EepAccess & ort_Access);
int m_cmd_where(const std::string & orc_Which);
int m_cmd_backup(T_EepAccess & ort_Access, const std::string & orc_Image);
int m_cmd_live_write(T_EepAccess & ort_Access, const T_LiveSource & orc_Source);
// reseal LIST...: the lists' present content with a fresh checksum.
int m_cmd_reseal(T_EepAccess & ort_Access, const std::vector<std::string> & orc_Names, bool oq_DryRun,
                 bool oq_Identity);
// diff A [B]: A against B, or against the controller's EEPROM without B.
int m_cmd_diff(const std::vector<std::string> & orc_Operands, bool oq_Json);
// get FIELD...: from the image, or from the controller's EEPROM when empty.
int m_cmd_get(const std::string & orc_Image, const std::vector<std::string> & orc_Fields);

#endif
