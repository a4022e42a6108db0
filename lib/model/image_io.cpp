// The image in memory and the interface layer bound to it: list reads and
// writes go through the layer's chunked transfers, byte-order conversion and
// checksum, with transfer callbacks that move bytes in and out of the model's image.
// Files are read whole (image_write.cpp replaces them whole).
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access.h"
#include "iv_def.h"
#include "iv_target.h"
#include "ivif_eep.h"
#include "ivif_eep_drv.h"
#include "model.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_crc.h"
#include "zel_types.h"

// Every read and write of the image goes through this vector; m_image_bind hands the driver its
// address rather than its data, and the transfer callbacks cast that address back, so the vector
// may grow or reallocate (as m_read_all does) without leaving the callbacks a stale buffer.
std::vector<uint8_t> & m_model_image(const T_EepAccess & orc_Access)
{
   return *orc_Access.pc_Image;
}

namespace
{
// Transfer callbacks on an image in memory (opv_Context: its bytes).
int32_t m_mem_read(void * const opv_Context, const uint32_t ou32_Address, const uint32_t ou32_Length,
                   uint8_t * const opu8_Buffer)
{
   const std::vector<uint8_t> & rc_Image = *static_cast<const std::vector<uint8_t> *>(opv_Context);
   // The sum is taken in 64 bits so that it cannot wrap. For example, address 0xFFFFFFF0 with
   // length 0x20 would wrap to 0x10 in 32 bits and pass; in 64 bits it is 0x100000010, which
   // exceeds the size, so the read is refused with C_NOACT and nothing is copied.
   if ((static_cast<uint64_t>(ou32_Address) + ou32_Length) > rc_Image.size())
   {
      return C_NOACT;
   }
   std::memcpy(opu8_Buffer, &rc_Image[ou32_Address], ou32_Length);
   return C_NO_ERR;
}

int32_t m_mem_write(void * const opv_Context, const uint32_t ou32_Address, const uint32_t ou32_Length,
                    const uint8_t * const opu8_Buffer)
{
   std::vector<uint8_t> & rc_Image = *static_cast<std::vector<uint8_t> *>(opv_Context);
   // The same wrap-proof bound holds for writes, so the layer can only overwrite bytes the image
   // already has and can never grow it.
   if ((static_cast<uint64_t>(ou32_Address) + ou32_Length) > rc_Image.size())
   {
      return C_NOACT;
   }
   std::memcpy(&rc_Image[ou32_Address], opu8_Buffer, ou32_Length);
   return C_NO_ERR;
}

// The list's CRC word as the layer stores it (little-endian in the EEPROM).
uint16_t m_stored_word(T_EepAccess & ort_Access, const uint32_t ou32_Address)
{
   // The two bytes are read raw through the driver and then converted by the layer's own
   // byte-order fix, so the result is in host order whatever the CPU.
   const T_IVIF_EepDriver & rt_Driver = ort_Access.t_Driver;
   uint16_t u16_Word = 0U;
   (void)IVIF_eep_drv_read(rt_Driver, ou32_Address, 2U, reinterpret_cast<uint8_t *>(&u16_Word));
   (void)IVIF_eep_fix_endianess(rt_Driver, IV_TYPE_UINT16, 2U, &u16_Word, &u16_Word);
   return u16_Word;
}

// This is the reverse of m_stored_word: the word is converted to the layer's stored order first
// and only then written, so the bytes land as the layer would write them.
void m_store_word(T_EepAccess & ort_Access, const uint32_t ou32_Address, uint16_t ou16_Word)
{
   const T_IVIF_EepDriver & rt_Driver = ort_Access.t_Driver;
   (void)IVIF_eep_fix_endianess(rt_Driver, IV_TYPE_UINT16, 2U, &ou16_Word, &ou16_Word);
   (void)IVIF_eep_drv_write(rt_Driver, ou32_Address, 2U, reinterpret_cast<const uint8_t *>(&ou16_Word));
}

// This appends to orc_Bytes in chunks of up to 4096 bytes and retries on EINTR. The size is
// checked after each chunk, so at most IMG_MAX_SIZE plus 4095 bytes are held before it fails with
// EFBIG.
bool m_read_all(const int osn_File, std::vector<uint8_t> & orc_Bytes)
{
   uint8_t au8_Buffer[4096];
   for (;;)
   {
      const ssize_t sn_Got = read(osn_File, au8_Buffer, sizeof(au8_Buffer));
      if (sn_Got == 0)
      {
         return true;
      }
      if ((sn_Got < 0) && (errno != EINTR))
      {
         return false;
      }
      if (sn_Got > 0)
      {
         orc_Bytes.insert(orc_Bytes.end(), au8_Buffer, &au8_Buffer[sn_Got]);
      }
      if (orc_Bytes.size() > IMG_MAX_SIZE)
      {
         errno = EFBIG;
         return false;
      }
   }
}

}  // namespace

// The check uses fstat on the open descriptor, so it judges the file actually opened, not whatever
// the path names afterwards.
bool m_check_regular(T_EepAccess & ort_Access, const int osn_File, const std::string & orc_Name)
{
   struct stat t_Open = {};
   if (fstat(osn_File, &t_Open) != 0)
   {
      m_error(ort_Access, orc_Name, std::strerror(errno));
      return false;
   }
   if (!S_ISREG(t_Open.st_mode))
   {
      m_error(ort_Access, orc_Name, "not a regular file");
      return false;
   }
   return true;
}

// One line whatever a key, a path or a value holds: control characters
// appear as \xNN.
void m_error(T_EepAccess & ort_Access, const std::string & orc_Place, const std::string & orc_Message)
{
   const T_MessageSink & rt_Sink = ort_Access.t_ModelMessages;
   // A sink without a line callback silently drops every message.
   if (rt_Sink.pr_Line == nullptr)
   {
      return;
   }
   // An empty name shows as '', so that the line still names it.
   const std::string c_Line = (orc_Place.empty() ? std::string("''") : orc_Place) + ": " + orc_Message;
   std::string c_Shown;
   for (const char cn_Char : c_Line)
   {
      const unsigned char u8_Char = static_cast<unsigned char>(cn_Char);
      // By default the buffer holds the character itself and a NUL. A control byte is replaced by
      // four characters, for example newline 0x0A shows as \x0A. Bytes from 0x80 upward pass
      // unchanged.
      char acn_Escape[8] = {cn_Char, '\0'};
      if ((u8_Char < 0x20U) || (u8_Char == 0x7FU))
      {
         (void)std::snprintf(acn_Escape, sizeof(acn_Escape), "\\x%02X", static_cast<unsigned int>(u8_Char));
      }
      c_Shown += acn_Escape;
   }
   rt_Sink.pr_Line(rt_Sink.pv_Owner, c_Shown.c_str());
}

void m_image_bind(T_EepAccess & ort_Access)
{
   const uint8_t u8_Order =
      (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
   (void)IVIF_eep_drv_init(ort_Access.t_Driver, &m_mem_read, &m_mem_write, &calc_crc_zel, &m_model_image(ort_Access),
                           u8_Order);
}

uint32_t m_image_needed_size()
{
   // The end of the last list is the least size a loaded image must reach.
   return IV_get_list_end(IV_LIST_COUNT - 1U);
}

uint32_t m_list_first(const uint32_t ou32_List)
{
   // A list starts at its first variable's address, which is where its CRC word lies.
   return gat_IV_DataLists[ou32_List].pt_VarList[0].u32_Address;
}

uint32_t m_list_last(const uint32_t ou32_List)
{
   // The last address is inclusive: one below the list's end.
   return IV_get_list_end(ou32_List) - 1U;
}

// The computed checksum covers the list's bytes after its CRC word, as stored.
T_ListCrc m_list_crc(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   // Skipping 2 bytes leaves out the CRC word. For a list at 0x100 ending at 0x140, the checksum
   // covers 0x102 to 0x13F, which is 62 bytes. It is computed on the image's bytes, not on the RAM
   // copy.
   const uint32_t u32_Data = m_list_first(ou32_List) + 2U;
   uint16_t u16_Crc = 0U;
   (void)calc_crc_zel(IV_get_list_end(ou32_List) - u32_Data, &m_model_image(ort_Access)[u32_Data], &u16_Crc);
   return T_ListCrc{m_stored_word(ort_Access, m_list_first(ou32_List)), u16_Crc};
}

bool m_list_load(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   return IVIF_eep_read_list(ort_Access.t_Driver, ort_Access.t_Ram, ou32_List) == C_NO_ERR;
}

void m_list_store(T_EepAccess & ort_Access, const uint32_t ou32_List, const uint16_t * const opu16_Crc)
{
   (void)IVIF_eep_write_list(ort_Access.t_Driver, ort_Access.t_Ram, ou32_List);
   // A given CRC is written after the layer's write, so it overwrites the word the layer stored.
   if (opu16_Crc != nullptr)
   {
      m_store_word(ort_Access, m_list_first(ou32_List), *opu16_Crc);
   }
}

// The data set's default images, except that a new TABLE_IDENT names the
// data set it was made for, as a produced controller's does.
void m_list_defaults(T_EepAccess & ort_Access, const uint32_t ou32_List)
{
   switch (ou32_List)
   {
   case IV_LIST_TABLE_IDENT:
   {
      uint16_t u16_Entries = 0U;
      for (uint32_t u32_List = 0U; u32_List < IV_LIST_COUNT; ++u32_List)
      {
         // The sum is kept in 16 bits and so wraps modulo 65536.
         u16_Entries = static_cast<uint16_t>(u16_Entries + gat_IV_DataLists[u32_List].u16_Count);
      }
      ort_Access.t_Ram.t_TABLE_IDENT = T_IV_TABLE_IDENT{gu16_IV_DataVersion, gu16_IV_ProjectChecksum, u16_Entries};
   }
   break;
   case IV_LIST_SYSTEM:
      ort_Access.t_Ram.t_SYSTEM = gt_IV_SYSTEM_Default;
      break;
   case IV_LIST_UPDATE_REQ_USB:
      ort_Access.t_Ram.t_UpdateReqUSB = gt_IV_UpdateReqUSB_Default;
      break;
   case IV_LIST_UPDATE_REQ_DF:
      ort_Access.t_Ram.t_UpdateReqDF = gt_IV_UpdateReqDF_Default;
      break;
   case IV_LIST_UPDATE_REQ_TFTP:
      ort_Access.t_Ram.t_UpdateReqTFTP = gt_IV_UpdateReqTFTP_Default;
      break;
   case IV_LIST_UPDATE_STATUS:
      ort_Access.t_Ram.t_UpdateStatus = gt_IV_UpdateStatus_Default;
      break;
   // Every list number not named above falls here.
   default:
      ort_Access.t_Ram.t_ZelEcuUpdate = gt_IV_ZelEcuUpdate_Default;
      break;
   }
}

bool m_read_image(T_EepAccess & ort_Access, const int osn_File, const std::string & orc_Name)
{
   // This must come first, because m_read_all appends. The image is bound only once the size check
   // passes.
   m_model_image(ort_Access).clear();
   if (!m_read_all(osn_File, m_model_image(ort_Access)))
   {
      m_error(ort_Access, orc_Name, std::strerror(errno));
      return false;
   }
   // A longer image is accepted, and its extra bytes are kept.
   if (m_model_image(ort_Access).size() < m_image_needed_size())
   {
      m_error(ort_Access, orc_Name,
              "image too short for the lists: " + std::to_string(m_model_image(ort_Access).size()) + " bytes, needs " +
                 std::to_string(m_image_needed_size()));
      return false;
   }
   m_image_bind(ort_Access);
   return true;
}

int m_open_input(T_EepAccess & ort_Access, const std::string & orc_Path)
{
   // A path of "-" means standard input, descriptor 0, which is not opened, checked, locked or
   // closed here.
   if (orc_Path == "-")
   {
      return 0;
   }
   // With O_NONBLOCK, opening a FIFO does not wait for a writer, and m_check_regular then refuses
   // it anyway.
   const int sn_File = zel_iv_above_std(open(orc_Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
   if (sn_File < 0)
   {
      m_error(ort_Access, orc_Path, std::strerror(errno));
      return -1;
   }
   if (!m_check_regular(ort_Access, sn_File, orc_Path))
   {
      (void)close(sn_File);
      return -1;
   }
   return sn_File;
}

void m_close_input(const int osn_File)
{
   // Descriptor 0 (standard input) and -1 are both left alone.
   if (osn_File > 0)
   {
      (void)close(osn_File);
   }
}

bool m_load_image(T_EepAccess & ort_Access, const std::string & orc_Path, const bool oq_Lock)
{
   const int sn_File = m_open_input(ort_Access, orc_Path);
   if (sn_File < 0)
   {
      return false;
   }
   // Read as the tool reads: never while a tool instance writes a list,
   // to the image or through the device that serves it.
   bool q_Read = !oq_Lock || (sn_File == 0) || m_lock_for_reading(ort_Access, sn_File, orc_Path);
   q_Read = q_Read && m_read_image(ort_Access, sn_File, orc_Path);
   m_close_input(sn_File);
   return q_Read;
}
