// The fields of every list, named for scripts and people, and their values
// as JSON and as text. A field reads and writes the lists' RAM images, so
// byte order and addresses stay with the data set and the interface layer.
// Every stored byte has exactly one JSON form, which makes "create" from
// "show --json" reproduce a list byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>

#include "iv_def.h"
#include "model.h"
#include "zel_types.h"
#include "zel_update_err.h"

namespace
{
using E = E_FieldKind;

// Messages start from a std::string: GCC 12 misjudges a text literal
// followed by a temporary string at -O3 (-Wrestrict).
std::string m_text(const char * const opcn_Text)
{
   return std::string(opcn_Text);
}

constexpr T_ImageField mat_TableIdentFields[] = {
   {"dataversion", "Data Version", IV_LIST_TABLE_IDENT, 0U, 1U, E::eNUMBER},
   {"projectchecksum", "Project Checksum", IV_LIST_TABLE_IDENT, 1U, 1U, E::eNUMBER},
   {"numentries", "Number of Entries", IV_LIST_TABLE_IDENT, 2U, 1U, E::eNUMBER},
};

// Year, order number and serial number together are the tool's "extsrn".
constexpr T_ImageField mat_SystemFields[] = {
   {"extsrn", "Ext. Serial No", IV_LIST_SYSTEM, 0U, 3U, E::eBCD},
   {"variant", "Article No", IV_LIST_SYSTEM, 3U, 1U, E::eNUMBER},
   {"type", "Device Type", IV_LIST_SYSTEM, 4U, 1U, E::eTEXT},
   {"productiondate", "Production Date", IV_LIST_SYSTEM, 5U, 1U, E::eDATE},
   {"burnindate", "Burnin Date", IV_LIST_SYSTEM, 6U, 1U, E::eDATE},
   {"teststate", "Test State", IV_LIST_SYSTEM, 7U, 1U, E::eNUMBER},
   {"testcounter", "Test Counter", IV_LIST_SYSTEM, 8U, 1U, E::eNUMBER},
   {"companyid", "Company Id", IV_LIST_SYSTEM, 9U, 1U, E::eTEXT},
   {"articleversion", "Article Version", IV_LIST_SYSTEM, 10U, 1U, E::eTEXT},
   {"intsrn", "Int. Serial No", IV_LIST_SYSTEM, 11U, 1U, E::eTEXT},
   {"reserved", "Reserved", IV_LIST_SYSTEM, 12U, 1U, E::eBYTES},
};

constexpr T_ImageField mat_ReqUsbFields[] = {{"udrequsb", "Request", IV_LIST_UPDATE_REQ_USB, 0U, 1U, E::eNUMBER}};
constexpr T_ImageField mat_ReqDfFields[] = {{"udreqdf", "Request", IV_LIST_UPDATE_REQ_DF, 0U, 1U, E::eNUMBER}};
constexpr T_ImageField mat_ReqTftpFields[] = {{"udreqtftp", "Request", IV_LIST_UPDATE_REQ_TFTP, 0U, 1U, E::eNUMBER}};

constexpr T_ImageField mat_UpdateStatusFields[] = {
   {"method", "Method", IV_LIST_UPDATE_STATUS, 0U, 1U, E::eMETHOD},
   {"numimages", "Number of Images", IV_LIST_UPDATE_STATUS, 1U, 1U, E::eNUMBER},
   {"globalstatus", "Global Status", IV_LIST_UPDATE_STATUS, 2U, 1U, E::eSTATUS},
   {"image1name", "Image1 Name", IV_LIST_UPDATE_STATUS, 3U, 1U, E::eTEXT},
   {"image1status", "Image1 Status", IV_LIST_UPDATE_STATUS, 4U, 1U, E::eSTATUS},
   {"image2name", "Image2 Name", IV_LIST_UPDATE_STATUS, 5U, 1U, E::eTEXT},
   {"image2status", "Image2 Status", IV_LIST_UPDATE_STATUS, 6U, 1U, E::eSTATUS},
   {"image3name", "Image3 Name", IV_LIST_UPDATE_STATUS, 7U, 1U, E::eTEXT},
   {"image3status", "Image3 Status", IV_LIST_UPDATE_STATUS, 8U, 1U, E::eSTATUS},
   {"image4name", "Image4 Name", IV_LIST_UPDATE_STATUS, 9U, 1U, E::eTEXT},
   {"image4status", "Image4 Status", IV_LIST_UPDATE_STATUS, 10U, 1U, E::eSTATUS},
   {"image5name", "Image5 Name", IV_LIST_UPDATE_STATUS, 11U, 1U, E::eTEXT},
   {"image5status", "Image5 Status", IV_LIST_UPDATE_STATUS, 12U, 1U, E::eSTATUS},
};

constexpr T_ImageField mat_EcuUpdateFields[] = {
   {"ecuudstatus", "ECU Update Status", IV_LIST_ZEL_ECU_UPDATE, 0U, 1U, E::eNUMBER},
   {"ecuudcounter", "ECU Update Counter", IV_LIST_ZEL_ECU_UPDATE, 1U, 1U, E::eNUMBER},
};

template <uint32_t N>
constexpr T_ImageList m_list(const char * const opcn_Name, const T_ImageField (&orat_Fields)[N]) noexcept
{
   return T_ImageList{opcn_Name, orat_Fields, N};
}

constexpr uint32_t mu32_LongestField = 91U;

// The bytes a field covers, in EEPROM order, from its RAM images.
uint32_t m_get_bytes(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                     uint8_t (&orau8_Bytes)[mu32_LongestField])
{
   uint32_t u32_Size = 0U;
   for (uint16_t u16_Part = 0U; u16_Part < orc_Field.u16_Span; ++u16_Part)
   {
      const T_IV_VarListEntry * const pt_Var =
         IV_get_cached_entry(orc_Field.u32_List, static_cast<uint16_t>(orc_Field.u16_Index + u16_Part));
      std::memcpy(&orau8_Bytes[u32_Size], IV_ram_of(ort_Access.t_Ram, *pt_Var), pt_Var->u32_Size);
      u32_Size += pt_Var->u32_Size;
   }
   return u32_Size;
}

void m_put_bytes(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const uint8_t * opu8_Bytes)
{
   for (uint16_t u16_Part = 0U; u16_Part < orc_Field.u16_Span; ++u16_Part)
   {
      const T_IV_VarListEntry * const pt_Var =
         IV_get_cached_entry(orc_Field.u32_List, static_cast<uint16_t>(orc_Field.u16_Index + u16_Part));
      std::memcpy(IV_ram_of(ort_Access.t_Ram, *pt_Var), opu8_Bytes, pt_Var->u32_Size);
      opu8_Bytes += pt_Var->u32_Size;
   }
}

uint32_t m_field_size(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   uint8_t au8_Bytes[mu32_LongestField];
   return m_get_bytes(ort_Access, orc_Field, au8_Bytes);
}

const T_IV_VarListEntry & m_var(const T_ImageField & orc_Field)
{
   return *IV_get_cached_entry(orc_Field.u32_List, orc_Field.u16_Index);
}

// Integer in the RAM image, by the descriptor's type.
int64_t m_get_number(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   const T_IV_VarListEntry & rt_Var = m_var(orc_Field);
   const void * const pv_Ram = IV_ram_of(ort_Access.t_Ram, rt_Var);
   switch (rt_Var.u8_Type)
   {
   case IV_TYPE_UINT8:
      return *static_cast<const uint8_t *>(pv_Ram);
   case IV_TYPE_UINT16:
      return *static_cast<const uint16_t *>(pv_Ram);
   case IV_TYPE_SINT16:
      return *static_cast<const int16_t *>(pv_Ram);
   default:
      return *static_cast<const uint32_t *>(pv_Ram);
   }
}

struct T_Range
{
   int64_t s64_Min;
   int64_t s64_Max;
};

T_Range m_number_range(const T_ImageField & orc_Field)
{
   switch (m_var(orc_Field).u8_Type)
   {
   case IV_TYPE_UINT8:
      return T_Range{0, 255};
   case IV_TYPE_UINT16:
      return T_Range{0, 65535};
   case IV_TYPE_SINT16:
      return T_Range{-32768, 32767};
   default:
      return T_Range{0, 4294967295};
   }
}

void m_put_number(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const int64_t os64_Value)
{
   const T_IV_VarListEntry & rt_Var = m_var(orc_Field);
   void * const pv_Ram = IV_ram_of(ort_Access.t_Ram, rt_Var);
   switch (rt_Var.u8_Type)
   {
   case IV_TYPE_UINT8:
      *static_cast<uint8_t *>(pv_Ram) = static_cast<uint8_t>(os64_Value);
      break;
   case IV_TYPE_UINT16:
      *static_cast<uint16_t *>(pv_Ram) = static_cast<uint16_t>(os64_Value);
      break;
   case IV_TYPE_SINT16:
      *static_cast<int16_t *>(pv_Ram) = static_cast<int16_t>(os64_Value);
      break;
   default:
      *static_cast<uint32_t *>(pv_Ram) = static_cast<uint32_t>(os64_Value);
      break;
   }
}

// A code's name, or null when the table has none.
const char * m_code_name(const E_FieldKind oe_Kind, const int32_t os32_Code)
{
   if (oe_Kind == E::eMETHOD)
   {
      return (os32_Code < static_cast<int32_t>(mu32_UpdateMethodCount)) ? zel_update_get_method_code(os32_Code)
                                                                        : nullptr;
   }
   for (uint32_t u32_Row = 0U; u32_Row < mu32_UpdateErrorCount; ++u32_Row)
   {
      if (mat_UpdateErrors[u32_Row].s32_Code == os32_Code)
      {
         return mat_UpdateErrors[u32_Row].pcn_Name;
      }
   }
   return nullptr;
}

// The text form of a code: its name, or UNDEFINED and the number, then
// its table's text.
std::string m_code_text(const E_FieldKind oe_Kind, const int32_t os32_Code)
{
   const char * const pcn_Name = m_code_name(oe_Kind, os32_Code);
   const char * const pcn_Text =
      (oe_Kind == E::eMETHOD) ? zel_update_get_method_text(os32_Code) : zel_update_get_error_text(os32_Code);
   const std::string c_Name =
      (pcn_Name != nullptr) ? m_text(pcn_Name) : (m_text("UNDEFINED (") + std::to_string(os32_Code) + ")");
   return c_Name + ": " + pcn_Text;
}

// The code a name stands for; false when no row has it.
bool m_code_of(const E_FieldKind oe_Kind, const std::string & orc_Name, int64_t & ors64_Code)
{
   const T_ZelCodeText * const pt_Table = (oe_Kind == E::eMETHOD) ? mat_UpdateMethods : mat_UpdateErrors;
   const uint32_t u32_Count = (oe_Kind == E::eMETHOD) ? mu32_UpdateMethodCount : mu32_UpdateErrorCount;
   for (uint32_t u32_Row = 0U; u32_Row < u32_Count; ++u32_Row)
   {
      if (orc_Name == pt_Table[u32_Row].pcn_Name)
      {
         ors64_Code = pt_Table[u32_Row].s32_Code;
         return true;
      }
   }
   return false;
}

// Text fields: one byte per character U+0000..U+00FF, trailing NULs left out.
std::string m_text_utf8(const uint8_t * const opu8_Bytes, uint32_t ou32_Size)
{
   while ((ou32_Size > 0U) && (opu8_Bytes[ou32_Size - 1U] == 0U))
   {
      --ou32_Size;
   }
   std::string c_Text;
   for (uint32_t u32_Byte = 0U; u32_Byte < ou32_Size; ++u32_Byte)
   {
      const uint8_t u8_Byte = opu8_Bytes[u32_Byte];
      if (u8_Byte < 0x80U)
      {
         c_Text += static_cast<char>(u8_Byte);
      }
      else
      {
         c_Text += static_cast<char>(0xC0U | (u8_Byte >> 6U));
         c_Text += static_cast<char>(0x80U | (u8_Byte & 0x3FU));
      }
   }
   return c_Text;
}

// The same for the text form: bytes that are not printable ASCII as \xNN.
std::string m_text_escaped(const uint8_t * const opu8_Bytes, uint32_t ou32_Size)
{
   while ((ou32_Size > 0U) && (opu8_Bytes[ou32_Size - 1U] == 0U))
   {
      --ou32_Size;
   }
   std::string c_Text;
   for (uint32_t u32_Byte = 0U; u32_Byte < ou32_Size; ++u32_Byte)
   {
      const uint8_t u8_Byte = opu8_Bytes[u32_Byte];
      if ((u8_Byte >= 0x20U) && (u8_Byte < 0x7FU) && (u8_Byte != static_cast<uint8_t>('\\')))
      {
         c_Text += static_cast<char>(u8_Byte);
      }
      else
      {
         char acn_Escape[8];
         (void)std::snprintf(acn_Escape, sizeof(acn_Escape), "\\x%02X", static_cast<unsigned int>(u8_Byte));
         c_Text += acn_Escape;
      }
   }
   return c_Text;
}

std::string m_hex(const uint8_t * const opu8_Bytes, const uint32_t ou32_Size, const char * const opcn_Between)
{
   std::string c_Text;
   for (uint32_t u32_Byte = 0U; u32_Byte < ou32_Size; ++u32_Byte)
   {
      // Digits by table: a read of every field makes many of these.
      constexpr const char * pcn_Digits = "0123456789ABCDEF";
      if (u32_Byte > 0U)
      {
         c_Text += opcn_Between;
      }
      c_Text += pcn_Digits[opu8_Bytes[u32_Byte] >> 4U];
      c_Text += pcn_Digits[opu8_Bytes[u32_Byte] & 0x0FU];
   }
   return c_Text;
}

// BCD and dates as the tool prints them; a nibble above 9 shows as A to F.
std::string m_bcd_text(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   uint8_t au8_Bytes[mu32_LongestField] = {};
   const uint32_t u32_Size = m_get_bytes(ort_Access, orc_Field, au8_Bytes);
   if (orc_Field.e_Kind == E::eBCD)
   {
      return m_hex(au8_Bytes, u32_Size, "");
   }
   return m_hex(au8_Bytes, 2U, ".") + ".20" + m_hex(&au8_Bytes[2], 1U, "");
}

std::string m_bytes_text(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   uint8_t au8_Bytes[mu32_LongestField];
   uint32_t u32_Size = m_get_bytes(ort_Access, orc_Field, au8_Bytes);
   while ((u32_Size > 0U) && (au8_Bytes[u32_Size - 1U] == 0U))
   {
      --u32_Size;
   }
   return m_hex(au8_Bytes, u32_Size, "");
}

// Capital A to F only, as "show" writes them: one form for every byte.
int m_hex_digit(const char ocn_Char)
{
   if ((ocn_Char >= '0') && (ocn_Char <= '9'))
   {
      return ocn_Char - '0';
   }
   if ((ocn_Char >= 'A') && (ocn_Char <= 'F'))
   {
      return ocn_Char - 'A' + 10;
   }
   return -1;
}

std::string m_bad_char(const char ocn_Char, const char * const opcn_What)
{
   char acn_Text[80];
   const unsigned char u8_Char = static_cast<unsigned char>(ocn_Char);
   if ((u8_Char >= 0x21U) && (u8_Char < 0x7FU))
   {
      (void)std::snprintf(acn_Text, sizeof(acn_Text), "character '%c' is not %s", ocn_Char, opcn_What);
   }
   else
   {
      (void)std::snprintf(acn_Text, sizeof(acn_Text), "character 0x%02X is not %s", static_cast<unsigned int>(u8_Char),
                          opcn_What);
   }
   return acn_Text;
}

// Hex digit pairs into bytes; the pattern gives '.' and other fixed
// characters between the pairs ("XX.XX.20XX" for dates). These are the
// digits "show" writes, A to F for a nibble above 9 included.
std::string m_parse_pattern(const std::string & orc_Text, const char * const opcn_Pattern, uint8_t * const opu8_Bytes)
{
   const uint32_t u32_Length = static_cast<uint32_t>(std::strlen(opcn_Pattern));
   if (orc_Text.size() != u32_Length)
   {
      return m_text("needs the form ") + opcn_Pattern + " (X a digit 0 to 9 or A to F)";
   }
   uint32_t u32_Byte = 0U;
   for (uint32_t u32_Pos = 0U; u32_Pos < u32_Length; ++u32_Pos)
   {
      if (opcn_Pattern[u32_Pos] != 'X')
      {
         if (orc_Text[u32_Pos] != opcn_Pattern[u32_Pos])
         {
            return m_text("needs the form ") + opcn_Pattern + " (X a digit 0 to 9 or A to F)";
         }
         continue;
      }
      const int sn_Digit = m_hex_digit(orc_Text[u32_Pos]);
      if (sn_Digit < 0)
      {
         return m_bad_char(orc_Text[u32_Pos], "a digit 0 to 9 or A to F");
      }
      const uint32_t u32_Index = u32_Byte / 2U;
      opu8_Bytes[u32_Index] =
         static_cast<uint8_t>(((u32_Byte % 2U) == 0U) ? (static_cast<uint32_t>(sn_Digit) << 4U)
                                                      : (opu8_Bytes[u32_Index] | static_cast<uint32_t>(sn_Digit)));
      ++u32_Byte;
   }
   return "";
}

// The days of a month of a year 20YY (every fourth a leap year, 2000
// included); 0 for no month.
uint32_t m_days_in_month(const uint32_t ou32_Month, const uint32_t ou32_Year)
{
   constexpr uint8_t au8_Days[12] = {31U, 28U, 31U, 30U, 31U, 30U, 31U, 31U, 30U, 31U, 30U, 31U};
   if ((ou32_Month < 1U) || (ou32_Month > 12U))
   {
      return 0U;
   }
   return au8_Days[ou32_Month - 1U] + (((ou32_Month == 2U) && ((ou32_Year % 4U) == 0U)) ? 1U : 0U);
}

uint32_t m_two_digits(const std::string & orc_Text, const size_t ox_Pos)
{
   return (static_cast<uint32_t>(orc_Text[ox_Pos] - '0') * 10U) + static_cast<uint32_t>(orc_Text[ox_Pos + 1U] - '0');
}

// A value given as FIELD=VALUE is a unit's new data: BCD fields take the
// decimal digits their bytes are defined to hold, dates a real day. The
// digits A to F that a damaged byte shows as are for descriptions only,
// which take back whatever "show" wrote, and for the value a field already
// holds. An empty string, or the reason.
std::string m_check_assigned(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const std::string & orc_Text)
{
   if ((orc_Field.e_Kind != E::eBCD) && (orc_Field.e_Kind != E::eDATE))
   {
      return "";
   }
   const std::string c_Pattern = (orc_Field.e_Kind == E::eBCD)
                                    ? std::string(static_cast<size_t>(m_field_size(ort_Access, orc_Field)) * 2U, 'X')
                                    : m_text("XX.XX.20XX");
   if (orc_Text.size() != c_Pattern.size())
   {
      return "needs the form " + c_Pattern + " (X a digit)";
   }
   for (size_t x_Pos = 0U; x_Pos < c_Pattern.size(); ++x_Pos)
   {
      const char cn_Char = orc_Text[x_Pos];
      if ((c_Pattern[x_Pos] != 'X') && (cn_Char != c_Pattern[x_Pos]))
      {
         return "needs the form " + c_Pattern + " (X a digit)";
      }
      if ((c_Pattern[x_Pos] == 'X') && ((cn_Char < '0') || (cn_Char > '9')))
      {
         return m_bad_char(cn_Char, "a digit 0 to 9");
      }
   }
   if (orc_Field.e_Kind == E::eDATE)
   {
      const uint32_t u32_Day = m_two_digits(orc_Text, 0U);
      if ((u32_Day < 1U) || (u32_Day > m_days_in_month(m_two_digits(orc_Text, 3U), m_two_digits(orc_Text, 8U))))
      {
         return orc_Text + " is not a date (DD.MM.20YY)";
      }
   }
   return "";
}

std::string m_set_bcd(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const std::string & orc_Text)
{
   uint8_t au8_Bytes[mu32_LongestField] = {};
   const uint32_t u32_Size = m_field_size(ort_Access, orc_Field);
   const std::string c_Pattern =
      (orc_Field.e_Kind == E::eBCD) ? std::string(static_cast<size_t>(u32_Size) * 2U, 'X') : m_text("XX.XX.20XX");
   std::string c_Error = m_parse_pattern(orc_Text, c_Pattern.c_str(), au8_Bytes);
   if (c_Error.empty())
   {
      m_put_bytes(ort_Access, orc_Field, au8_Bytes);
   }
   return c_Error;
}

std::string m_set_bytes(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const std::string & orc_Text)
{
   uint8_t au8_Bytes[mu32_LongestField] = {};
   const uint32_t u32_Size = m_field_size(ort_Access, orc_Field);
   if (((orc_Text.size() % 2U) != 0U) || (orc_Text.size() > (static_cast<size_t>(u32_Size) * 2U)))
   {
      return m_text("needs an even number of hexadecimal digits, at most ") + std::to_string(2U * u32_Size);
   }
   std::string c_Error = m_parse_pattern(orc_Text, std::string(orc_Text.size(), 'X').c_str(), au8_Bytes);
   if (c_Error.empty())
   {
      m_put_bytes(ort_Access, orc_Field, au8_Bytes);
   }
   return c_Error;
}

// The character that starts at ox_Pos: its length in bytes, or 0 when the
// bytes there are not UTF-8 (a broken sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF).
uint32_t m_utf8_char(const std::string & orc_Text, const size_t ox_Pos, uint32_t & oru32_Char)
{
   const uint8_t u8_Lead = static_cast<uint8_t>(orc_Text[ox_Pos]);
   if (u8_Lead < 0x80U)
   {
      oru32_Char = u8_Lead;
      return 1U;
   }
   uint32_t u32_Length = 4U;
   uint32_t u32_Least = 0x10000U;  // below it a shorter form exists
   if ((u8_Lead & 0xE0U) == 0xC0U)
   {
      u32_Length = 2U;
      u32_Least = 0x80U;
   }
   else if ((u8_Lead & 0xF0U) == 0xE0U)
   {
      u32_Length = 3U;
      u32_Least = 0x800U;
   }
   else if ((u8_Lead & 0xF8U) != 0xF0U)
   {
      return 0U;
   }
   if ((orc_Text.size() - ox_Pos) < u32_Length)
   {
      return 0U;
   }
   uint32_t u32_Char = u8_Lead & (0x7FU >> u32_Length);
   for (uint32_t u32_Byte = 1U; u32_Byte < u32_Length; ++u32_Byte)
   {
      const uint8_t u8_Next = static_cast<uint8_t>(orc_Text[ox_Pos + u32_Byte]);
      if ((u8_Next & 0xC0U) != 0x80U)
      {
         return 0U;
      }
      u32_Char = (u32_Char << 6U) | (u8_Next & 0x3FU);
   }
   if ((u32_Char < u32_Least) || (u32_Char > 0x10FFFFU) || ((u32_Char >= 0xD800U) && (u32_Char <= 0xDFFFU)))
   {
      return 0U;
   }
   oru32_Char = u32_Char;
   return u32_Length;
}

// Decodes UTF-8 into one byte per character; characters above U+00FF and
// bytes that are not UTF-8 are refused.
std::string m_set_text(T_EepAccess & ort_Access, const T_ImageField & orc_Field, const std::string & orc_Text)
{
   uint8_t au8_Bytes[mu32_LongestField] = {};
   const uint32_t u32_Size = m_field_size(ort_Access, orc_Field);
   uint32_t u32_Count = 0U;
   for (size_t x_Pos = 0U; x_Pos < orc_Text.size();)
   {
      uint32_t u32_Char = 0U;
      const uint32_t u32_Length = m_utf8_char(orc_Text, x_Pos, u32_Char);
      if (u32_Length == 0U)
      {
         return m_text("character ") + std::to_string(u32_Count + 1U) + " is not valid UTF-8";
      }
      if (u32_Char > 0xFFU)
      {
         return m_text("character ") + std::to_string(u32_Count + 1U) + " does not fit a byte (U+0000 to U+00FF)";
      }
      if (u32_Count >= u32_Size)
      {
         return m_text("text longer than ") + std::to_string(u32_Size) + " characters";
      }
      au8_Bytes[u32_Count] = static_cast<uint8_t>(u32_Char);
      ++u32_Count;
      x_Pos += u32_Length;
   }
   m_put_bytes(ort_Access, orc_Field, au8_Bytes);
   return "";
}

std::string m_set_number(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                         const nlohmann::ordered_json & orc_Value)
{
   int64_t s64_Value = 0;
   if (orc_Value.is_string() && (orc_Field.e_Kind != E::eNUMBER))
   {
      if (!m_code_of(orc_Field.e_Kind, orc_Value.get<std::string>(), s64_Value))
      {
         return m_text((orc_Field.e_Kind == E::eMETHOD) ? "unknown method name '" : "unknown status name '") +
                orc_Value.get_ref<const std::string &>() + "'";
      }
   }
   else if (orc_Value.is_number_unsigned())
   {
      const uint64_t u64_Value = orc_Value.get<uint64_t>();
      s64_Value = (u64_Value > 0xFFFFFFFFFFULL) ? 0xFFFFFFFFFFLL : static_cast<int64_t>(u64_Value);
   }
   else if (orc_Value.is_number_integer())
   {
      s64_Value = orc_Value.get<int64_t>();
   }
   else
   {
      return (orc_Field.e_Kind == E::eNUMBER) ? "needs an integer" : "needs an integer or a name";
   }
   const T_Range t_Range = m_number_range(orc_Field);
   if ((s64_Value < t_Range.s64_Min) || (s64_Value > t_Range.s64_Max))
   {
      return m_text("number out of range ") + std::to_string(t_Range.s64_Min) + " to " +
             std::to_string(t_Range.s64_Max);
   }
   m_put_number(ort_Access, orc_Field, s64_Value);
   return "";
}

// The code whose text form the text is, as m_code_text writes it: false
// for anything else, a name alone included.
bool m_code_of_text(const E_FieldKind oe_Kind, const std::string & orc_Text, int64_t & ors64_Code)
{
   const size_t x_Colon = orc_Text.find(": ");
   if (x_Colon == std::string::npos)
   {
      return false;
   }
   const std::string c_Name = orc_Text.substr(0U, x_Colon);
   const std::string c_Undefined = "UNDEFINED (";
   int64_t s64_Code = 0;
   if ((c_Name.compare(0U, c_Undefined.size(), c_Undefined) == 0) && (c_Name.size() > c_Undefined.size()))
   {
      char * pcn_End = nullptr;
      const long long s64_Number = std::strtoll(c_Name.c_str() + c_Undefined.size(), &pcn_End, 10);
      if ((pcn_End[0] != ')') || (pcn_End[1] != '\0') || (s64_Number < INT32_MIN) || (s64_Number > INT32_MAX))
      {
         return false;
      }
      s64_Code = s64_Number;
   }
   else if (!m_code_of(oe_Kind, c_Name, s64_Code))
   {
      return false;
   }
   // Exactly the text show prints for that code, its table's text included.
   if (m_code_text(oe_Kind, static_cast<int32_t>(s64_Code)) != orc_Text)
   {
      return false;
   }
   ors64_Code = s64_Code;
   return true;
}

// A text field's value with show's escapes (\xNN, capital digits) turned
// back into the characters U+0000 to U+00FF they stand for; any other
// backslash stays as it is.
std::string m_unescaped(const std::string & orc_Text)
{
   std::string c_Text;
   for (size_t x_Pos = 0U; x_Pos < orc_Text.size(); ++x_Pos)
   {
      const bool q_Escape = (orc_Text[x_Pos] == '\\') && ((x_Pos + 3U) < orc_Text.size()) &&
                            (orc_Text[x_Pos + 1U] == 'x') && (m_hex_digit(orc_Text[x_Pos + 2U]) >= 0) &&
                            (m_hex_digit(orc_Text[x_Pos + 3U]) >= 0);
      if (!q_Escape)
      {
         c_Text += orc_Text[x_Pos];
         continue;
      }
      const uint32_t u32_Byte = (static_cast<uint32_t>(m_hex_digit(orc_Text[x_Pos + 2U])) << 4U) |
                                static_cast<uint32_t>(m_hex_digit(orc_Text[x_Pos + 3U]));
      // One byte per character, as m_text_utf8 writes it.
      if (u32_Byte < 0x80U)
      {
         c_Text += static_cast<char>(u32_Byte);
      }
      else
      {
         c_Text += static_cast<char>(0xC0U | (u32_Byte >> 6U));
         c_Text += static_cast<char>(0x80U | (u32_Byte & 0x3FU));
      }
      x_Pos += 3U;
   }
   return c_Text;
}
}  // namespace

constexpr T_ImageList gat_ImageLists[IV_LIST_COUNT] = {
   m_list("table_ident", mat_TableIdentFields), m_list("system", mat_SystemFields),
   m_list("updaterequsb", mat_ReqUsbFields),    m_list("updatereqdf", mat_ReqDfFields),
   m_list("updatereqtftp", mat_ReqTftpFields),  m_list("updatestatus", mat_UpdateStatusFields),
   m_list("ecuupdate", mat_EcuUpdateFields),
};

nlohmann::ordered_json m_field_json(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   uint8_t au8_Bytes[mu32_LongestField];
   switch (orc_Field.e_Kind)
   {
   case E::eNUMBER:
      return m_get_number(ort_Access, orc_Field);
   case E::eMETHOD:
   case E::eSTATUS:
   {
      const int64_t s64_Code = m_get_number(ort_Access, orc_Field);
      const char * const pcn_Name = m_code_name(orc_Field.e_Kind, static_cast<int32_t>(s64_Code));
      return (pcn_Name != nullptr) ? nlohmann::ordered_json(pcn_Name) : nlohmann::ordered_json(s64_Code);
   }
   case E::eTEXT:
      return m_text_utf8(au8_Bytes, m_get_bytes(ort_Access, orc_Field, au8_Bytes));
   case E::eBYTES:
      return m_bytes_text(ort_Access, orc_Field);
   default:
      return m_bcd_text(ort_Access, orc_Field);
   }
}

std::string m_field_text(T_EepAccess & ort_Access, const T_ImageField & orc_Field)
{
   uint8_t au8_Bytes[mu32_LongestField];
   switch (orc_Field.e_Kind)
   {
   case E::eNUMBER:
      return std::to_string(m_get_number(ort_Access, orc_Field));
   case E::eMETHOD:
   case E::eSTATUS:
      return m_code_text(orc_Field.e_Kind, static_cast<int32_t>(m_get_number(ort_Access, orc_Field)));
   case E::eTEXT:
      return m_text_escaped(au8_Bytes, m_get_bytes(ort_Access, orc_Field, au8_Bytes));
   case E::eBYTES:
      return m_bytes_text(ort_Access, orc_Field);
   default:
      return m_bcd_text(ort_Access, orc_Field);
   }
}

std::string m_field_set(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                        const nlohmann::ordered_json & orc_Value)
{
   if ((orc_Field.e_Kind == E::eNUMBER) || (orc_Field.e_Kind == E::eMETHOD) || (orc_Field.e_Kind == E::eSTATUS))
   {
      return m_set_number(ort_Access, orc_Field, orc_Value);
   }
   if (!orc_Value.is_string())
   {
      return "needs a string";
   }
   const std::string & rc_Text = orc_Value.get_ref<const std::string &>();
   if (orc_Field.e_Kind == E::eTEXT)
   {
      return m_set_text(ort_Access, orc_Field, rc_Text);
   }
   if (orc_Field.e_Kind == E::eBYTES)
   {
      return m_set_bytes(ort_Access, orc_Field, rc_Text);
   }
   return m_set_bcd(ort_Access, orc_Field, rc_Text);
}

std::string m_field_assign(T_EepAccess & ort_Access, const T_ImageField & orc_Field,
                           const nlohmann::ordered_json & orc_Value)
{
   std::string c_Error;
   // The value the field already holds is no new data: what "get" read is
   // taken back as it is, whatever the unit was given before.
   if (orc_Value.is_string() && (orc_Value != m_field_json(ort_Access, orc_Field)))
   {
      c_Error = m_check_assigned(ort_Access, orc_Field, orc_Value.get_ref<const std::string &>());
   }
   return c_Error.empty() ? m_field_set(ort_Access, orc_Field, orc_Value) : c_Error;
}

namespace
{
// zel_eep_get looks a name up on every call: NAME and LIST.FIELD are found
// through tables of their hashes made at compile time, each probe checked
// against the name itself.
constexpr uint32_t mu32_HashSeed = 2166136261U;
constexpr uint32_t m_hash(const std::string_view oc_Text, const uint32_t ou32_Hash = mu32_HashSeed) noexcept
{
   return std::accumulate(oc_Text.begin(), oc_Text.end(), ou32_Hash,
                          [](const uint32_t ou32_Sum, const char ocn_Char) noexcept
                          { return (ou32_Sum ^ static_cast<uint8_t>(ocn_Char)) * 16777619U; });
}
constexpr uint32_t m_qualified_hash(const std::string_view oc_List, const std::string_view oc_Field) noexcept
{
   return m_hash(oc_Field, m_hash(".", m_hash(oc_List)));
}

constexpr uint32_t mu32_FieldCount = []() constexpr
{
   uint32_t u32_Count = 0U;
   for (const T_ImageList & rt_List : gat_ImageLists)
   {
      u32_Count += rt_List.u32_FieldCount;
   }
   return u32_Count;
}
();
constexpr uint32_t mu32_Slots = 128U;  // a power of two, at least twice the names
static_assert((mu32_FieldCount * 2U) <= mu32_Slots, "the hash tables stay half empty");
constexpr uint8_t mu8_Empty = 0xFFU;

struct T_FieldSlots
{
   uint8_t au8_Qualified[mu32_Slots];  // LIST.FIELD: a field, numbered in the lists' order
   uint8_t au8_Bare[mu32_Slots];       // NAME: a field
   const T_ImageField * apt_Field[mu32_FieldCount];
   std::string_view ac_Name[mu32_FieldCount];  // the field's name
   std::string_view ac_List[mu32_FieldCount];  // its list's name
};

constexpr void m_insert(uint8_t (&orau8_Slots)[mu32_Slots], const uint32_t ou32_Hash, const uint8_t ou8_Field)
{
   uint32_t u32_Slot = ou32_Hash & (mu32_Slots - 1U);
   while (orau8_Slots[u32_Slot] != mu8_Empty)
   {
      u32_Slot = (u32_Slot + 1U) & (mu32_Slots - 1U);
   }
   orau8_Slots[u32_Slot] = ou8_Field;
}

constexpr T_FieldSlots mt_FieldSlots = []() constexpr
{
   T_FieldSlots t_Slots = {};
   for (uint32_t u32_Slot = 0U; u32_Slot < mu32_Slots; ++u32_Slot)
   {
      t_Slots.au8_Qualified[u32_Slot] = mu8_Empty;
      t_Slots.au8_Bare[u32_Slot] = mu8_Empty;
   }
   uint8_t u8_Field = 0U;
   for (const T_ImageList & rt_List : gat_ImageLists)
   {
      for (uint32_t u32_Field = 0U; u32_Field < rt_List.u32_FieldCount; ++u32_Field)
      {
         const T_ImageField & rt_Field = rt_List.pt_Fields[u32_Field];
         t_Slots.apt_Field[u8_Field] = &rt_Field;
         t_Slots.ac_Name[u8_Field] = rt_Field.pcn_Name;
         t_Slots.ac_List[u8_Field] = rt_List.pcn_Name;
         m_insert(t_Slots.au8_Qualified, m_qualified_hash(rt_List.pcn_Name, rt_Field.pcn_Name), u8_Field);
         m_insert(t_Slots.au8_Bare, m_hash(rt_Field.pcn_Name), u8_Field);
         ++u8_Field;
      }
   }
   return t_Slots;
}
();

// A field's name alone names it: no two lists share one.
static_assert(
   []() constexpr {
      for (uint32_t u32_Field = 0U; u32_Field < mu32_FieldCount; ++u32_Field)
      {
         for (uint32_t u32_Other = 0U; u32_Other < u32_Field; ++u32_Other)
         {
            if (mt_FieldSlots.ac_Name[u32_Field] == mt_FieldSlots.ac_Name[u32_Other])
            {
               return false;
            }
         }
      }
      return true;
   }(),
   "field names are unique");

// The field whose number passes orc_Is, among the slots of the hash.
template <typename F>
const T_ImageField * m_probe(const uint8_t (&orau8_Slots)[mu32_Slots], const uint32_t ou32_Hash, const F & orc_Is)
{
   for (uint32_t u32_Slot = ou32_Hash & (mu32_Slots - 1U); orau8_Slots[u32_Slot] != mu8_Empty;
        u32_Slot = (u32_Slot + 1U) & (mu32_Slots - 1U))
   {
      const uint8_t u8_Field = orau8_Slots[u32_Slot];
      if (orc_Is(u8_Field))
      {
         return mt_FieldSlots.apt_Field[u8_Field];
      }
   }
   return nullptr;
}
}  // namespace

uint32_t m_find_list(const std::string_view oc_Name)
{
   uint32_t u32_List = 0U;
   while ((u32_List < IV_LIST_COUNT) && (oc_Name != gat_ImageLists[u32_List].pcn_Name))
   {
      ++u32_List;
   }
   return u32_List;
}

const T_ImageField * m_find_field(const std::string_view oc_Name, const uint32_t ou32_List)
{
   const size_t x_Dot = oc_Name.find('.');
   if (x_Dot != std::string_view::npos)
   {
      const std::string_view c_List = oc_Name.substr(0U, x_Dot);
      const std::string_view c_Field = oc_Name.substr(x_Dot + 1U);
      return m_probe(mt_FieldSlots.au8_Qualified, m_qualified_hash(c_List, c_Field),
                     [&](const uint8_t ou8_Field) {
                        return (c_Field == mt_FieldSlots.ac_Name[ou8_Field]) &&
                               (c_List == mt_FieldSlots.ac_List[ou8_Field]);
                     });
   }
   const T_ImageField * const pt_Field =
      m_probe(mt_FieldSlots.au8_Bare, m_hash(oc_Name),
              [&](const uint8_t ou8_Field) { return oc_Name == mt_FieldSlots.ac_Name[ou8_Field]; });
   // Restricted to one list, a field of another is unknown there.
   return ((pt_Field != nullptr) && (ou32_List < IV_LIST_COUNT) && (pt_Field->u32_List != ou32_List)) ? nullptr
                                                                                                      : pt_Field;
}

nlohmann::ordered_json m_field_text_value(const T_ImageField & orc_Field, const std::string & orc_Text)
{
   int64_t s64_Code = 0;
   if (((orc_Field.e_Kind == E::eMETHOD) || (orc_Field.e_Kind == E::eSTATUS)) &&
       m_code_of_text(orc_Field.e_Kind, orc_Text, s64_Code))
   {
      return s64_Code;
   }
   if (orc_Field.e_Kind == E::eTEXT)
   {
      return m_unescaped(orc_Text);
   }
   return orc_Text;
}
