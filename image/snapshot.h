// diff and get: a unit or an image read once through the library's public
// interface (zel_eep.h alone), and the names of its lists and fields as
// the library gives them.
#ifndef ZEL_EEP_IMAGE_SNAPSHOT_H
#define ZEL_EEP_IMAGE_SNAPSHOT_H

#include <string>
#include <vector>

#include "zel_eep.h"

// One source's snapshot; the handle closed whatever happens.
class C_Snapshot
{
 public:
   C_Snapshot() = default;
   ~C_Snapshot();
   C_Snapshot(const C_Snapshot &) = delete;
   C_Snapshot & operator=(const C_Snapshot &) = delete;

   // Opens and reads the controller's EEPROM (under the shared lock, as
   // show reads it), or an image file ("-" standard input). IMG_EXIT_OK, or
   // after its message the exit status: the device's for the unit, bad
   // input for an image.
   int read_unit();
   int read_image(const std::string & orc_Path);

   // The field's text as show prints it ("" when the library has none);
   // false when the library failed (its message printed).
   bool text(const std::string & orc_Field, std::string & orc_Text) const;
   // The list's state, ZEL_EEP_LIST_*; negative when the library failed.
   int state(const std::string & orc_List) const;

 private:
   zel_eep * mpt_Handle = nullptr;
};

// Every field as "LIST.FIELD", in the order show prints them.
const std::vector<std::string> & m_field_names();
// A field named as FIELD or LIST.FIELD as "LIST.FIELD"; "" when unknown.
std::string m_full_field_name(const std::string & orc_Name);
// The list of a "LIST.FIELD" name.
std::string m_list_of(const std::string & orc_FullName);
// A list state's word as check prints it.
const char * m_state_word(int osn_State);

#endif
