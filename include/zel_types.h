// Result codes, list indices, type codes and media shared by every layer of
// the tool. Values are part of the stored data and of the printed texts.
#ifndef ZEL_TYPES_H
#define ZEL_TYPES_H

#include <cstdint>

// Result codes: 0 is success, negative values are errors.
constexpr int32_t C_NO_ERR = 0;
constexpr int32_t C_UNKNOWN_ERR = -1;
constexpr int32_t C_WARN = -2;
constexpr int32_t C_DEFAULT = -3;
constexpr int32_t C_BUSY = -4;
constexpr int32_t C_RANGE = -5;
constexpr int32_t C_OVERFLOW = -6;
constexpr int32_t C_RD_WR = -7;
constexpr int32_t C_NOACT = -8;  // EEPROM transfer failed or callback missing
constexpr int32_t C_COM = -9;
constexpr int32_t C_CONFIG = -10;  // bad configuration, list or lock file
constexpr int32_t C_CHECKSUM = -11;

// Indices into gat_IV_DataLists.
constexpr uint32_t IV_LIST_TABLE_IDENT = 0U;
constexpr uint32_t IV_LIST_SYSTEM = 1U;
constexpr uint32_t IV_LIST_UPDATE_REQ_USB = 2U;
constexpr uint32_t IV_LIST_UPDATE_REQ_DF = 3U;
constexpr uint32_t IV_LIST_UPDATE_REQ_TFTP = 4U;
constexpr uint32_t IV_LIST_UPDATE_STATUS = 5U;
constexpr uint32_t IV_LIST_ZEL_ECU_UPDATE = 6U;
constexpr uint32_t IV_LIST_COUNT = 7U;

// Type codes of variable descriptors; the byte-order converter decides by them.
constexpr uint8_t IV_TYPE_UINT8 = 1U;
constexpr uint8_t IV_TYPE_SINT16 = 3U;
constexpr uint8_t IV_TYPE_UINT16 = 4U;
constexpr uint8_t IV_TYPE_UINT32 = 6U;
constexpr uint8_t IV_TYPE_STRING = 7U;
constexpr uint8_t IV_TYPE_CRC = 8U;
constexpr uint8_t IV_TYPE_ARRAY = 9U;
constexpr uint8_t IV_TYPE_END = 255U;

// Storage media of a data list; the EEPROM layer accepts only the EEPROM.
constexpr uint8_t IV_MEDIUM_EEPROM = 2U;

#endif
