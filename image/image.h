// zel_eep_image: composes, inspects and checks EEPROM images off the
// controller, on the image model of the library's folder. This is its
// command line: the commands, the texts they print and the write onto the
// controller's EEPROM.
#ifndef ZEL_EEP_IMAGE_H
#define ZEL_EEP_IMAGE_H

#include <string>
#include <vector>

#include "model.h"

// The image in gc_Image as the description "show --json" prints, and as
// the text "show" prints.
nlohmann::ordered_json m_image_json();
void m_print_image_text();

// One list of gc_Image as "show" prints it.
void m_print_list_text(uint32_t ou32_List);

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

// The controller's EEPROM read into gc_Image under the tool's instance lock
// (exclusive for a write), which is held until the program ends. A sealed
// SYSTEM write cut between its checksum and its seal's closing is completed
// in orc_Base; orc_Present is the content as read. False after reporting.
bool m_load_unit(bool oq_Exclusive, std::string & orc_Eeprom, std::vector<uint8_t> & orc_Present,
                 std::vector<uint8_t> & orc_Base);
// Writes the lists of the new content through the tool's guarded write;
// the exit status after reporting a failure.
int m_write_unit_lists(const std::string & orc_Eeprom, const std::vector<uint8_t> & orc_Target,
                       const std::vector<uint32_t> & orc_Lists);
// "LIST.FIELD: OLD -> NEW" lines for every field of the listed lists that
// differs between the two images (a list differing only in bytes no field
// shows names its CRC). Made before the write: the write binds the lists'
// access to the device.
std::string m_list_change_lines(const std::vector<uint8_t> & orc_Present, const std::vector<uint8_t> & orc_Target,
                                const std::vector<uint32_t> & orc_Lists);

// Commands; each returns the exit status.
int m_cmd_show(const std::string & orc_Image, bool oq_Json);
int m_cmd_check(const std::string & orc_Image);
int m_cmd_create(const std::string & orc_Description, const std::string & orc_Image, uint32_t ou32_Size);
int m_cmd_set(const std::string & orc_Image, const std::vector<std::string> & orc_Assignments, bool oq_KeepCrc);
// On the controller's EEPROM: where it is, a copy of it, a write onto it.
int m_cmd_where(const std::string & orc_Which);
int m_cmd_backup(const std::string & orc_Image);
int m_cmd_live_write(const T_LiveSource & orc_Source);
// reseal LIST...: the lists' present content with a fresh checksum.
int m_cmd_reseal(const std::vector<std::string> & orc_Names, bool oq_DryRun, bool oq_Identity);

#endif
