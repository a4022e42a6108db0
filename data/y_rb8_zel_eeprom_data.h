// The IV data set: seven CRC-protected data lists at fixed EEPROM addresses,
// the RAM image of every variable, the default images and the identity words.
#ifndef Y_RB8_ZEL_EEPROM_DATA_H
#define Y_RB8_ZEL_EEPROM_DATA_H

#include <cstdint>

// One variable of a data list.
struct T_IV_VarListEntry
{
   uint32_t u32_Address;  // byte offset in the EEPROM
   uint32_t u32_Size;     // bytes in the EEPROM and in RAM
   uint8_t u8_Type;       // IV_TYPE_*
   uint32_t u32_Ram;      // where its RAM image is in a T_IV_Ram; 0 for the CRC word and the end marker
};

// One row of the list table.
struct T_IV_DataListEntry
{
   const T_IV_VarListEntry * pt_VarList;  // null in the closing row
   uint8_t u8_Medium;
   uint16_t u16_Count;  // descriptors before the end marker, CRC included
};

struct T_IV_TABLE_IDENT
{
   uint16_t u16_DataVersion;
   uint16_t u16_ProjectChecksum;
   uint16_t u16_NumEntries;  // sum of the counts of all lists
};

struct T_IV_SYSTEM
{
   uint8_t u8_Year;  // BCD
   uint8_t au8_OrderNo[3];
   uint8_t au8_SerialNo[2];
   uint32_t u32_ArticleNo;
   char acn_DeviceType[16];
   uint8_t au8_ProductionDate[3];  // BCD day, month, year
   uint8_t au8_BurnInDate[3];
   uint16_t u16_TestState;
   uint16_t u16_TestCounter;
   char acn_CompanyId[5];  // no terminator
   char acn_ArticleVersion[16];
   char acn_IntSerialNo[10];
   uint8_t au8_Reserved[91];
};

struct T_IV_UpdateReqFlag
{
   uint8_t u8_Request;
};

struct T_IV_UpdateImage
{
   char acn_Name[16];
   int16_t s16_Status;
};

constexpr uint32_t IV_UPDATE_IMAGE_SLOTS = 5U;

struct T_IV_UpdateStatus
{
   uint8_t u8_Method;
   uint8_t u8_NumImages;
   int16_t s16_GlobalStatus;
   T_IV_UpdateImage at_Images[IV_UPDATE_IMAGE_SLOTS];
};
// Clearing the record must clear exactly the list's 94 stored bytes.
static_assert(sizeof(T_IV_UpdateStatus) == 94U, "update status record is not packed");

struct T_IV_ZelEcuUpdate
{
   uint16_t u16_Status;
   uint16_t u16_Counter;
};

// List table: the seven lists, then a closing row with a null variable list.
extern const T_IV_DataListEntry gat_IV_DataLists[8];

// The RAM images of all lists, filled by list reads. Whoever works on an
// EEPROM (the tool's run, a library handle) holds its own; the descriptors
// say where each variable is in it.
struct T_IV_Ram
{
   T_IV_TABLE_IDENT t_TABLE_IDENT;
   T_IV_SYSTEM t_SYSTEM;
   T_IV_UpdateReqFlag t_UpdateReqUSB;
   T_IV_UpdateReqFlag t_UpdateReqDF;
   T_IV_UpdateReqFlag t_UpdateReqTFTP;
   T_IV_UpdateStatus t_UpdateStatus;
   T_IV_ZelEcuUpdate t_ZelEcuUpdate;
};

// The variable's RAM image in orc_Ram (not for the CRC word or the end
// marker, which have none).
inline uint8_t * IV_ram_of(T_IV_Ram & orc_Ram, const T_IV_VarListEntry & orc_Var)
{
   return reinterpret_cast<uint8_t *>(&orc_Ram) + orc_Var.u32_Ram;
}
inline const uint8_t * IV_ram_of(const T_IV_Ram & orc_Ram, const T_IV_VarListEntry & orc_Var)
{
   return reinterpret_cast<const uint8_t *>(&orc_Ram) + orc_Var.u32_Ram;
}

// Default images; the tool never loads them.
extern const T_IV_TABLE_IDENT gt_IV_TABLE_IDENT_Default;
extern const T_IV_SYSTEM gt_IV_SYSTEM_Default;
extern const T_IV_UpdateReqFlag gt_IV_UpdateReqUSB_Default;
extern const T_IV_UpdateReqFlag gt_IV_UpdateReqDF_Default;
extern const T_IV_UpdateReqFlag gt_IV_UpdateReqTFTP_Default;
extern const T_IV_UpdateStatus gt_IV_UpdateStatus_Default;
extern const T_IV_ZelEcuUpdate gt_IV_ZelEcuUpdate_Default;

// Identity of the data set definition.
extern const uint16_t gu16_IV_DataVersion;
extern const uint16_t gu16_IV_ProjectChecksum;
extern const char gacn_IV_ProjectName[5];

#endif
