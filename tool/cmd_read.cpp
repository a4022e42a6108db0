// -r ENTRY: reads the entry's list through the guarded read and prints the
// value. Simple entries print a bare value (tab-separated fields for the
// update status entries); "system" and "udstat" print the whole record.
// Text fields print up to their first NUL and never past their field.
#include <cstdio>
#include <cstring>

#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"
#include "zel_update_err.h"

namespace
{
// Maps a name given to -r onto the EEPROM list to read and the function that prints from the read
// data.
struct T_ReadEntry
{
   const char * pcn_Name;
   uint32_t u32_List;
   // Called only after the list has been read without error.
   void (*pr_Print)(const T_EepAccess & orc_Access);
};

// An image row of the update status record. Rows past the record's five
// slots have no name and status 0.
struct T_ImageRow
{
   // Points into the record's name field, which may lack a NUL, so callers print it with %.16s.
   const char * pcn_Name;
   // Widened from the record's signed 16-bit status so it can go straight to the status look-ups.
   int32_t s32_Status;
};

// Caps the row index at the slot count, because u8_NumImages is a stored byte of up to 255. With
// more images than slots, the extra rows come back with an empty name and status 0, which the
// status table names "UNKNOWN".
T_ImageRow m_image_row(const T_IV_Ram & orc_Ram, const uint32_t ou32_Row)
{
   if (ou32_Row >= IV_UPDATE_IMAGE_SLOTS)
   {
      return T_ImageRow{"", 0};
   }
   const T_IV_UpdateImage & rt_Image = orc_Ram.t_UpdateStatus.at_Images[ou32_Row];
   return T_ImageRow{rt_Image.acn_Name, rt_Image.s16_Status};
}

void m_print_variant(const T_EepAccess & orc_Access)
{
   // Prints the article number as plain decimal.
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_SYSTEM.u32_ArticleNo));
}

void m_print_extsrn(const T_EepAccess & orc_Access)
{
   const T_IV_SYSTEM & rt_Sys = orc_Access.t_Ram.t_SYSTEM;
   // Each of six bytes goes through m_bcd and is printed as two zero-padded digits with no
   // separators: the year, three order bytes and two serial bytes.
   std::printf("%02u%02u%02u%02u%02u%02u\n", m_bcd(rt_Sys.u8_Year), m_bcd(rt_Sys.au8_OrderNo[0]),
               m_bcd(rt_Sys.au8_OrderNo[1]), m_bcd(rt_Sys.au8_OrderNo[2]), m_bcd(rt_Sys.au8_SerialNo[0]),
               m_bcd(rt_Sys.au8_SerialNo[1]));
}

void m_print_intsrn(const T_EepAccess & orc_Access)
{
   // The precision stops at 10 characters, so a field without a NUL is not read past.
   std::printf("%.10s\n", orc_Access.t_Ram.t_SYSTEM.acn_IntSerialNo);
}

void m_print_type(const T_EepAccess & orc_Access)
{
   // The same bound applies here, at 16 characters.
   std::printf("%.16s\n", orc_Access.t_Ram.t_SYSTEM.acn_DeviceType);
}

void m_print_udreqdf(const T_EepAccess & orc_Access)
{
   // Prints the request byte in decimal. The DF, TFTP and USB entries each read only their own
   // list.
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_UpdateReqDF.u8_Request));
}

void m_print_udreqtftp(const T_EepAccess & orc_Access)
{
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_UpdateReqTFTP.u8_Request));
}

void m_print_udrequsb(const T_EepAccess & orc_Access)
{
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_UpdateReqUSB.u8_Request));
}

void m_print_udstatglob(const T_EepAccess & orc_Access)
{
   // Tab-separated output: method name, image count and global status name. A method byte from 4
   // to 255, or an unlisted status, prints "UNDEFINED".
   std::printf("%s\t%u\t%s\n", zel_update_get_method_code(orc_Access.t_Ram.t_UpdateStatus.u8_Method),
               static_cast<unsigned int>(orc_Access.t_Ram.t_UpdateStatus.u8_NumImages),
               zel_update_get_error_code(orc_Access.t_Ram.t_UpdateStatus.s16_GlobalStatus));
}

void m_print_udstatimg(const T_EepAccess & orc_Access)
{
   // The loop runs to the stored count, not to the slot count, and m_image_row keeps rows beyond
   // the slots from indexing the array.
   for (uint32_t u32_Row = 0U; u32_Row < orc_Access.t_Ram.t_UpdateStatus.u8_NumImages; ++u32_Row)
   {
      const T_ImageRow t_Row = m_image_row(orc_Access.t_Ram, u32_Row);
      // Prints one line per image: the name, a tab, then the status name.
      std::printf("%.16s\t%s\n", t_Row.pcn_Name, zel_update_get_error_code(t_Row.s32_Status));
   }
}

void m_print_ecuudstatus(const T_EepAccess & orc_Access)
{
   // Printed as an unsigned decimal, with no text look-up applied to this status.
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_ZelEcuUpdate.u16_Status));
}

void m_print_ecuudcounter(const T_EepAccess & orc_Access)
{
   std::printf("%u\n", static_cast<unsigned int>(orc_Access.t_Ram.t_ZelEcuUpdate.u16_Counter));
}

void m_print_system(const T_EepAccess & orc_Access)
{
   const T_IV_SYSTEM & rt_Sys = orc_Access.t_Ram.t_SYSTEM;
   // The header line shows from q_Recovered whether the read data was recovered.
   std::printf("List 'System'%s\n", orc_Access.q_Recovered ? " (recovered):" : ":");
   // Dates print as three two-digit groups joined by dots, with "20" fixed before the last group.
   // Text fields keep the precision of their field size.
   std::printf("  Year:             %02u\n"
               "  Order No:         %02u%02u%02u\n"
               "  Serial No         %02u%02u\n"
               "  Article No:       %u\n"
               "  Device Type:      %.16s\n"
               "  Production Date:  %02u.%02u.20%02u\n"
               "  Burnin Date:      %02u.%02u.20%02u\n"
               "  Test State:       %u\n"
               "  Test Counter:     %u\n"
               "  Company Id:       %.5s\n"
               "  Article Version:  %.16s\n"
               "  Int. Serial No:   %.10s\n"
               "\n",
               m_bcd(rt_Sys.u8_Year), m_bcd(rt_Sys.au8_OrderNo[0]), m_bcd(rt_Sys.au8_OrderNo[1]),
               m_bcd(rt_Sys.au8_OrderNo[2]), m_bcd(rt_Sys.au8_SerialNo[0]), m_bcd(rt_Sys.au8_SerialNo[1]),
               static_cast<unsigned int>(rt_Sys.u32_ArticleNo), rt_Sys.acn_DeviceType,
               m_bcd(rt_Sys.au8_ProductionDate[0]), m_bcd(rt_Sys.au8_ProductionDate[1]),
               m_bcd(rt_Sys.au8_ProductionDate[2]), m_bcd(rt_Sys.au8_BurnInDate[0]), m_bcd(rt_Sys.au8_BurnInDate[1]),
               m_bcd(rt_Sys.au8_BurnInDate[2]), static_cast<unsigned int>(rt_Sys.u16_TestState),
               static_cast<unsigned int>(rt_Sys.u16_TestCounter), rt_Sys.acn_CompanyId, rt_Sys.acn_ArticleVersion,
               rt_Sys.acn_IntSerialNo);
}

void m_print_udstat(const T_EepAccess & orc_Access)
{
   const T_IV_UpdateStatus & rt_Status = orc_Access.t_Ram.t_UpdateStatus;
   // Unlike udstatglob, this shows the method's text, and it gives both name and text of the
   // global status.
   std::printf("List 'UpdateStatus':\n"
               "  Method:           %s\n"
               "  Number of Images: %u\n"
               "  Global Status:    %s: %s\n",
               zel_update_get_method_text(rt_Status.u8_Method), static_cast<unsigned int>(rt_Status.u8_NumImages),
               zel_update_get_error_code(rt_Status.s16_GlobalStatus),
               zel_update_get_error_text(rt_Status.s16_GlobalStatus));
   // This uses the same capped loop as udstatimg. Images are numbered from 1 in the output.
   for (uint32_t u32_Row = 0U; u32_Row < rt_Status.u8_NumImages; ++u32_Row)
   {
      const T_ImageRow t_Row = m_image_row(orc_Access.t_Ram, u32_Row);
      std::printf("  Image%u:\n"
                  "    Name:           %.16s\n"
                  "    Status:         %s: %s\n",
                  static_cast<unsigned int>(u32_Row + 1U), t_Row.pcn_Name, zel_update_get_error_code(t_Row.s32_Status),
                  zel_update_get_error_text(t_Row.s32_Status));
   }
   // A blank line ends the record, as in the system print.
   std::printf("\n");
}

// Entries are found by exact name. Several share a list: five read IV_LIST_SYSTEM and print
// different fields of it.
const T_ReadEntry mat_ReadEntries[] = {
   {"variant", IV_LIST_SYSTEM, &m_print_variant},
   {"extsrn", IV_LIST_SYSTEM, &m_print_extsrn},
   {"intsrn", IV_LIST_SYSTEM, &m_print_intsrn},
   {"type", IV_LIST_SYSTEM, &m_print_type},
   {"udreqdf", IV_LIST_UPDATE_REQ_DF, &m_print_udreqdf},
   {"udreqtftp", IV_LIST_UPDATE_REQ_TFTP, &m_print_udreqtftp},
   {"udrequsb", IV_LIST_UPDATE_REQ_USB, &m_print_udrequsb},
   {"udstatglob", IV_LIST_UPDATE_STATUS, &m_print_udstatglob},
   {"udstatimg", IV_LIST_UPDATE_STATUS, &m_print_udstatimg},
   {"ecuudstatus", IV_LIST_ZEL_ECU_UPDATE, &m_print_ecuudstatus},
   {"ecuudcounter", IV_LIST_ZEL_ECU_UPDATE, &m_print_ecuudcounter},
   {"system", IV_LIST_SYSTEM, &m_print_system},
   {"udstat", IV_LIST_UPDATE_STATUS, &m_print_udstat},
};
}  // namespace

int m_cmd_read(T_EepAccess & ort_Access, const char * const opcn_Entry)
{
   // Linear search with strcmp, so a name must match whole and in the same case.
   for (const T_ReadEntry & rt_Entry : mat_ReadEntries)
   {
      if (std::strcmp(opcn_Entry, rt_Entry.pcn_Name) != 0)
      {
         continue;
      }
      // Only the entry's own list is read before printing.
      const int32_t s32_Return = m_eep_read_list(ort_Access, rt_Entry.u32_List);
      // A checksum failure gets its own message and skips the failure detail.
      if (s32_Return == C_CHECKSUM)
      {
         std::printf("error: checksum invalid for desired entry\n");
         return 1;
      }
      if (s32_Return != C_NO_ERR)
      {
         // The detail is printed before the one-line error. An unlisted result code prints
         // "undefined error code".
         m_print_failure_detail(ort_Access);
         std::printf("error: could not read desired entry: %s\n", get_zel_error_text(s32_Return));
         return 1;
      }
      // Reached only after a successful read, and returns 0.
      rt_Entry.pr_Print(ort_Access);
      return 0;
   }
   // No name matched, so nothing was read.
   std::printf("error: invalid entry name: %s\n", opcn_Entry);
   return 1;
}
