// Look-up of a variable descriptor by list and value index.
#ifndef IV_DEF_H
#define IV_DEF_H

#include <cstdint>

#include "y_rb8_zel_eeprom_data.h"

// The value index counts a list's variables without its CRC descriptor.
// Returns null only for a position past the list's count; the position just
// past the last variable is the end marker.
const T_IV_VarListEntry * IV_get_cached_entry(uint32_t ou32_List, uint16_t ou16_Index);

// One past the last EEPROM byte of the list (its variables follow the CRC
// word without gaps).
uint32_t IV_get_list_end(uint32_t ou32_List);

#endif
