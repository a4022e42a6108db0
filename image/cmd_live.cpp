// where and read: the small commands on the controller's own EEPROM.
#include <cstdio>

#include "access.h"
#include "image.h"

// where [eeprom|lock]: one path alone for a script, or both, EEPROM first.
int m_cmd_where(const std::string & orc_Which)
{
   std::string c_Eeprom;
   if (!m_live_paths(c_Eeprom))
   {
      return IMG_EXIT_DEVICE;
   }
   if (orc_Which != "lock")
   {
      std::printf("%s\n", c_Eeprom.c_str());
   }
   if (orc_Which != "eeprom")
   {
      std::printf("%s\n", macn_LockFileName);
   }
   return ((std::fflush(stdout) == 0) && (std::ferror(stdout) == 0)) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}

// read IMAGE: the whole EEPROM in one pass under the lock the tool's reads
// take, so no list is caught half-written by a writer.
int m_cmd_backup(const std::string & orc_Image)
{
   std::string c_Eeprom;
   if (!m_live_eeprom(c_Eeprom))
   {
      return IMG_EXIT_DEVICE;
   }
   if (!m_load_image(c_Eeprom, true))
   {
      return IMG_EXIT_DEVICE;
   }
   // Written as create writes an image file; the EEPROM's lock goes with
   // the image file's, the copy being whole by then.
   T_ImageTarget c_Target;
   if (!m_open_target(orc_Image, false, c_Target))
   {
      return IMG_EXIT_BAD_INPUT;
   }
   return m_save_image(c_Target) ? IMG_EXIT_OK : IMG_EXIT_BAD_INPUT;
}
