// Where the EEPROM's seven lists end: an EEPROM, and an image of one, must
// be at least this big. The data set proves its layout ends here; the
// simulator, which builds on its own, refuses smaller images with it, and
// larger ones than the tools handle.
#ifndef ZEL_EEPROM_EXTENT_H
#define ZEL_EEPROM_EXTENT_H

#include <cstdint>

constexpr uint32_t gu32_EepromListsEnd = 454U;
// The largest EEPROM, and image, the tools handle (64 KiB).
constexpr uint32_t gu32_EepromMaxSize = 65536U;

#endif
