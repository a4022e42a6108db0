// The controller's own EEPROM for the image tool: the file and the lock file
// the tool's configuration names ($ZEL_EEP_CONF, else the built-in path),
// read by the tool's own configuration reader.
#include <cstdio>

#include "image.h"
#include "tool.h"
#include "zel_types.h"

bool m_live_eeprom(std::string & orc_Path)
{
   char acn_EepromPath[gu32_ConfValueSize];
   if ((m_get_config_entry("eeprom_file", acn_EepromPath) != C_NO_ERR) ||
       (m_get_config_entry("lock_file", macn_LockFileName) != C_NO_ERR))
   {
      return false;
   }
   orc_Path = acn_EepromPath;
   return true;
}
