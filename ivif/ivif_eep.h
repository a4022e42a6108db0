// Upper half of the EEPROM interface layer: whole-list access with CRC
// verification and update, and single-value access for lists without a CRC.
#ifndef IVIF_EEP_H
#define IVIF_EEP_H

#include <cstdint>

#include "ivif_eep_drv.h"
#include "y_rb8_zel_eeprom_data.h"

// Every access names the driver the bytes go through and the RAM images
// the lists are read into and written from; both are the caller's.

// Fills the list's RAM images and verifies its CRC: 0, -11 (RAM images
// filled all the same), -10 for a list not on the EEPROM, or -8.
int32_t IVIF_eep_read_list(const T_IVIF_EepDriver & orc_Driver, T_IV_Ram & ort_Ram, uint32_t ou32_List);
// Writes the list's RAM images in descriptor order, then its new CRC word.
int32_t IVIF_eep_write_list(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, uint32_t ou32_List);
// The same with one byte of the list as its seal: first that byte is set to
// ou8_Open, then the rest of the list and its CRC word are written, and the
// seal's own value comes last. A write cut anywhere leaves the seal byte
// open (or the list as it was, or whole), so a test of the list's content
// that the open value fails never passes a mix of old and new bytes.
int32_t IVIF_eep_write_list_sealed(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, uint32_t ou32_List,
                                   uint32_t ou32_SealAddress, uint8_t ou8_Open);
// Reads the list's stored bytes back, CRC word included, through the same
// chunked reads and compares them with what writing its RAM images stores:
// 0, -7 on a difference, or the failed read's result. RAM is not changed.
int32_t IVIF_eep_verify_list(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, uint32_t ou32_List);
// Single variables of lists without a CRC; -10 for a list with one.
int32_t IVIF_eep_read_value(const T_IVIF_EepDriver & orc_Driver, T_IV_Ram & ort_Ram, uint32_t ou32_List,
                            uint16_t ou16_Index);
int32_t IVIF_eep_write_value(const T_IVIF_EepDriver & orc_Driver, const T_IV_Ram & orc_Ram, uint32_t ou32_List,
                             uint16_t ou16_Index);

#endif
