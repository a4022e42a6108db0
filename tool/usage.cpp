// Help and version texts. Scripts and people read them: byte-exact.
#include <cstdio>

#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"

// Writes the fixed help text to standard output in one printf call; it reads no state and takes no
// input, so its output never varies between runs.
void m_print_usage()
{
   // The text holds no percent sign, so printf prints it unchanged; an edit that adds one must
   // write it doubled, or printf reads it as a conversion and the byte-exact output breaks.
   std::printf("Read/Write ZEL system data in EEPROM\n"
               "\n"
               "Usage: zel_eep OPTION [VALUE]\n"
               "\n"
               "Options:\n"
               "        -h          show help information\n"
               "        -v          show version information\n"
               "        -r <entry>  read entry from eeprom\n"
               "        -w <entry>  write entry to eeprom\n"
               "        -f all      repair checksums for all eeprom lists (handle with care!)\n"
               "<entry>:\n"
               "        simple entries:\n"
               "          variant      (ro)   variant (article) number\n"
               "          extsrn       (ro)   serial number\n"
               "          intsrn       (ro)   internal serial number\n"
               "          type         (ro)   device type\n"
               "          udreqdf      (rw)   update via dataflash request flag\n"
               "          udreqtftp    (rw)   update via tftp download request flag\n"
               "          udrequsb     (rw)   update via USB request flag\n"
               "          udstatglob   (ro)   global entries of update status\n"
               "                              format: <mehtod> tab <num images> tab <status>\n"
               "          udstatimg    (ro)   image specific entries of update status\n"
               "                              format: <image1 name> tab <status>\n"
               "                                      <image2 name> tab <status>\n"
               "                                      ...\n"
               "          ecuudstatus  (rw)   ZEL ECU update status\n"
               "          ecuudcounter (rw)   ZEL ECU update counter\n"
               "        complete structs:\n"
               "          system       (ro)   system data\n"
               "          udstat       (rw)   update status\n"
               "Value:  value to be written to EEPROM (for rw entries only)\n"
               "\n");
}

// Prints the fixed program version, then the data version decoded from gu16_IV_DataVersion.
void m_print_version()
{
   // Data version: bits 15-12 major, 11-4 minor, 3-0 release.
   const unsigned int u32_Version = gu16_IV_DataVersion;
   // Example: 0x1043 gives major 0x1043>>12 = 1, minor (0x1043>>4)&0xFF = 4, release 0x1043&0x0F =
   // 3, printed as "V1.04r3"; %02u pads the minor to two digits, and minors above 99 (up to 255)
   // take three.
   std::printf("Program version: V1.04r0\nData version:    V%u.%02ur%u\n", (u32_Version >> 12U) & 0x0FU,
               (u32_Version >> 4U) & 0xFFU, u32_Version & 0x0FU);
}
