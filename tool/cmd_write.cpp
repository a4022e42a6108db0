// -w ENTRY VALUE: sets an update request flag or an ECU update word, or clears
// the update status, and writes the whole list back with a fresh CRC through
// the lock-file handshake. The value is parsed before the entry is looked at.
// Out-of-range values and read-only entries end with status 0: the calling
// scripts treat them as "nothing to do".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"
#include "zel_update_err.h"

namespace
{
enum class E_WriteKind
{
   eREAD_ONLY,
   eVALUE,        // read the list, set one variable, write the list
   eCLEAR_STATUS  // clear the whole update status record without reading
};

struct T_WriteEntry
{
   const char * pcn_Name;
   E_WriteKind e_Kind;
   uint32_t u32_List;
   uint32_t u32_Max;
   void (*pr_Store)(T_IV_Ram & ort_Ram, uint32_t ou32_Value);
};

void m_store_udreqdf(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   ort_Ram.t_UpdateReqDF.u8_Request = static_cast<uint8_t>(ou32_Value);
}

void m_store_udreqtftp(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   ort_Ram.t_UpdateReqTFTP.u8_Request = static_cast<uint8_t>(ou32_Value);
}

void m_store_udrequsb(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   ort_Ram.t_UpdateReqUSB.u8_Request = static_cast<uint8_t>(ou32_Value);
}

void m_store_ecuudstatus(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   ort_Ram.t_ZelEcuUpdate.u16_Status = static_cast<uint16_t>(ou32_Value);
}

void m_store_ecuudcounter(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   ort_Ram.t_ZelEcuUpdate.u16_Counter = static_cast<uint16_t>(ou32_Value);
}

void m_clear_update_status(T_IV_Ram & ort_Ram, const uint32_t ou32_Value)
{
   (void)ou32_Value;
   ort_Ram.t_UpdateStatus = T_IV_UpdateStatus{};
}

const T_WriteEntry mat_WriteEntries[] = {
   {"variant", E_WriteKind::eREAD_ONLY, 0U, 0U, nullptr},
   {"extsrn", E_WriteKind::eREAD_ONLY, 0U, 0U, nullptr},
   {"intsrn", E_WriteKind::eREAD_ONLY, 0U, 0U, nullptr},
   {"udreqdf", E_WriteKind::eVALUE, IV_LIST_UPDATE_REQ_DF, 255U, &m_store_udreqdf},
   {"udreqtftp", E_WriteKind::eVALUE, IV_LIST_UPDATE_REQ_TFTP, 255U, &m_store_udreqtftp},
   {"udrequsb", E_WriteKind::eVALUE, IV_LIST_UPDATE_REQ_USB, 255U, &m_store_udrequsb},
   {"ecuudstatus", E_WriteKind::eVALUE, IV_LIST_ZEL_ECU_UPDATE, 65535U, &m_store_ecuudstatus},
   {"ecuudcounter", E_WriteKind::eVALUE, IV_LIST_ZEL_ECU_UPDATE, 65535U, &m_store_ecuudcounter},
   {"system", E_WriteKind::eREAD_ONLY, 0U, 0U, nullptr},
   {"udstat", E_WriteKind::eCLEAR_STATUS, IV_LIST_UPDATE_STATUS, 0U, &m_clear_update_status},
};

// C libraries whose strtol follows C23 also take a "0b" prefix; the tool
// accepts decimal, hexadecimal and octal only, on every C library.
bool m_has_binary_prefix(const char * opcn_Text)
{
   while (std::isspace(static_cast<unsigned char>(*opcn_Text)) != 0)
   {
      ++opcn_Text;
   }
   if ((*opcn_Text == '+') || (*opcn_Text == '-'))
   {
      ++opcn_Text;
   }
   return (opcn_Text[0] == '0') && ((opcn_Text[1] == 'b') || (opcn_Text[1] == 'B'));
}

const T_WriteEntry * m_find_entry(const char * const opcn_Entry)
{
   for (const T_WriteEntry & rt_Entry : mat_WriteEntries)
   {
      if (std::strcmp(opcn_Entry, rt_Entry.pcn_Name) == 0)
      {
         return &rt_Entry;
      }
   }
   return nullptr;
}

int m_report_write_error(T_EepAccess & ort_Access, const int32_t os32_Return)
{
   m_print_failure_detail(ort_Access);
   // A protection the switch would not lift or restore, or that could not
   // be lifted for want of its marker, is named by the detail line; the
   // code's text ("configuration error") would contradict it.
   if (!m_failure_at_protection(ort_Access) || (m_eep_failure_detail(ort_Access)[0] == '\0'))
   {
      std::printf("error: could not write desired entry: %s\n", get_zel_error_text(os32_Return));
   }
   return 1;
}
}  // namespace

// Parses like strtol in base 0 into a signed 32-bit number clamped at its
// limits, then taken as unsigned: negative numbers fail every range check.
// The empty text is 0; blanks alone, a sign alone or trailing characters
// are not a number.
bool m_parse_value(const char * const opcn_Text, uint32_t & oru32_Value)
{
   if (m_has_binary_prefix(opcn_Text))
   {
      return false;
   }
   char * pcn_End = nullptr;
   long sn_Number = std::strtol(opcn_Text, &pcn_End, 0);

   if (*pcn_End != '\0')
   {
      return false;
   }
   if (sn_Number > INT32_MAX)
   {
      sn_Number = INT32_MAX;
   }
   if (sn_Number < INT32_MIN)
   {
      sn_Number = INT32_MIN;
   }
   oru32_Value = static_cast<uint32_t>(static_cast<int32_t>(sn_Number));
   return true;
}

int m_cmd_write(T_EepAccess & ort_Access, const char * const opcn_Entry, const char * const opcn_Value)
{
   uint32_t u32_Value = 0U;
   if (!m_parse_value(opcn_Value, u32_Value))
   {
      std::printf("error: value to write invalid (numbers only)\n");
      return 1;
   }
   const T_WriteEntry * const pt_Entry = m_find_entry(opcn_Entry);
   if (pt_Entry == nullptr)
   {
      std::printf("error: invalid entry name: %s\n", opcn_Entry);
      return 1;
   }
   if (pt_Entry->e_Kind == E_WriteKind::eREAD_ONLY)
   {
      std::printf("error: entry is read-only\n");
      return 0;
   }
   if (u32_Value > pt_Entry->u32_Max)
   {
      std::printf("error: value out of range (%i .. %i)\n", 0, static_cast<int>(pt_Entry->u32_Max));
      return 0;
   }
   if (pt_Entry->e_Kind == E_WriteKind::eVALUE)
   {
      // A bad CRC still leaves the list's other variables read; the write
      // gives them a fresh CRC. A failed transfer leaves them unread, and
      // writing them would destroy stored data.
      const int32_t s32_Read = m_eep_read_list(ort_Access, pt_Entry->u32_List);
      if ((s32_Read != C_NO_ERR) && (s32_Read != C_CHECKSUM))
      {
         return m_report_write_error(ort_Access, s32_Read);
      }
   }
   pt_Entry->pr_Store(ort_Access.t_Ram, u32_Value);
   const int32_t s32_Return = m_eep_write_list(ort_Access, pt_Entry->u32_List);
   if (s32_Return != C_NO_ERR)
   {
      return m_report_write_error(ort_Access, s32_Return);
   }
   return 0;
}
