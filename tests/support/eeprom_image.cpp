/*
 * Builds byte images of the EEPROM for tests by writing little-endian fields at fixed addresses
 * into `bytes`. Each list is then sealed by storing, at its CRC word, the bitwise CRC of the bytes
 * that follow it. Every put helper goes through `put`, which checks bounds and returns the image
 * so that calls chain. `seal` takes its value from `crc_of`, which reads the list's range from
 * `kLists` and runs `reference_crc` over it. Sealing must come after the last write into a list,
 * since any later `put` into its data leaves the stored CRC stale.
 */
#include "eeprom_image.h"

#include <random>
#include <stdexcept>

const ListRange kLists[7] = {
   {"TABLE_IDENT", 52U, 60U},    {"SYSTEM", 60U, 220U},         {"UpdateReqUSB", 224U, 227U},
   {"UpdateReqDF", 256U, 259U},  {"UpdateReqTFTP", 288U, 291U}, {"UpdateStatus", 320U, 416U},
   {"ZelEcuUpdate", 448U, 454U},
};

// Each byte is shifted in MSB first at the low end, and 0x1021 is folded in whenever the bit
// pushed out at the top was set. Nothing is appended, so from a zero register the first two bytes
// only fill it: {0x12, 0x34} gives 0x1234.
uint16_t reference_crc(const uint8_t * data, size_t length, uint16_t crc)
{
   for (size_t i = 0; i < length; ++i)
   {
      for (int bit = 7; bit >= 0; --bit)
      {
         // Taken before the shift, which discards this bit.
         const bool top = (crc & 0x8000U) != 0U;
         crc = static_cast<uint16_t>((crc << 1U) | ((data[i] >> bit) & 1U));
         if (top)
         {
            crc ^= 0x1021U;
         }
      }
   }
   return crc;
}

EepromImage & EepromImage::put(uint32_t address, const std::vector<uint8_t> & data)
{
   // With the default 454 bytes, `put_le16(453U, …)` needs 455 and throws. Empty data at the very
   // end passes and copies nothing.
   if (address + data.size() > bytes.size())
   {
      throw std::out_of_range("EEPROM image too small");
   }
   std::copy(data.begin(), data.end(), bytes.begin() + address);
   return *this;
}

EepromImage & EepromImage::put_text(uint32_t address, const std::string & text)
{
   return put(address, std::vector<uint8_t>(text.begin(), text.end()));
}

EepromImage & EepromImage::put_u8(uint32_t address, uint8_t value)
{
   return put(address, {value});
}

EepromImage & EepromImage::put_le16(uint32_t address, uint16_t value)
{
   // Low byte first: 0x1020 stores 0x20 at address and 0x10 at address + 1.
   return put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8U)});
}

EepromImage & EepromImage::put_le32(uint32_t address, uint32_t value)
{
   return put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8U),
                        static_cast<uint8_t>(value >> 16U), static_cast<uint8_t>(value >> 24U)});
}

uint16_t EepromImage::le16(uint32_t address) const
{
   // `at` throws std::out_of_range when either byte lies past the image.
   return static_cast<uint16_t>(bytes.at(address) | (bytes.at(address + 1U) << 8U));
}

uint16_t EepromImage::crc_of(uint32_t list) const
{
   const ListRange & range = kLists[list];
   // Covers crc + 2 up to end. For SYSTEM (60, 220) that is bytes 62..219, 158 bytes.
   return reference_crc(bytes.data() + range.crc + 2U, range.end - range.crc - 2U);
}

EepromImage & EepromImage::seal(uint32_t list)
{
   // The CRC word lies outside the bytes it covers, and no two ranges in `kLists` overlap, so
   // sealing one list never changes another list's CRC and the order of sealing does not matter.
   return put_le16(kLists[list].crc, crc_of(list));
}

EepromImage & EepromImage::seal_all()
{
   for (uint32_t list = 0U; list < 7U; ++list)
   {
      seal(list);
   }
   return *this;
}

EepromImage & EepromImage::break_crc(uint32_t list)
{
   // XOR with 1 always differs from the correct value, so the list is guaranteed to fail its
   // check.
   return put_le16(kLists[list].crc, static_cast<uint16_t>(crc_of(list) ^ 0x0001U));
}

EepromImage production_image()
{
   EepromImage image;
   image.put_le16(54U, 0x1020U).put_le16(56U, 0x732BU).put_le16(58U, 41U);
   // SYSTEM: year 12, order number 345678, serial number 9012.
   image.put_u8(62U, 0x12U).put(63U, {0x34U, 0x56U, 0x78U}).put(66U, {0x90U, 0x12U});
   image.put_le32(68U, 1234567U).put_text(72U, "Y_RB8");
   image.put(88U, {0x05U, 0x11U, 0x12U}).put(91U, {0x07U, 0x11U, 0x12U});
   image.put_le16(94U, 1U).put_le16(96U, 3U).put_text(98U, "ZEL01");
   image.put_text(103U, "V2.3").put_text(119U, "IS000042");
   // UpdateStatus: method DF, two images, global status FLASHED.
   image.put_u8(322U, 2U).put_u8(323U, 2U).put_le16(324U, 100U);
   image.put_text(326U, "kernel").put_le16(342U, 100U);
   image.put_text(344U, "rootfs").put_le16(360U, 101U);
   image.put_le16(450U, 0x0102U).put_le16(452U, 3U);
   // Sealed last, after every field is in place.
   return image.seal_all();
}

// The bytes at 62..67 and 88..93 print as their hex digits: 0x05 0x11 0x12 at 88 reads 05.11.2012.
const char * const kProductionSystemText = "List 'System':\n"
                                           "  Year:             12\n"
                                           "  Order No:         345678\n"
                                           "  Serial No         9012\n"
                                           "  Article No:       1234567\n"
                                           "  Device Type:      Y_RB8\n"
                                           "  Production Date:  05.11.2012\n"
                                           "  Burnin Date:      07.11.2012\n"
                                           "  Test State:       1\n"
                                           "  Test Counter:     3\n"
                                           "  Company Id:       ZEL01\n"
                                           "  Article Version:  V2.3\n"
                                           "  Int. Serial No:   IS000042\n"
                                           "\n";

// Lists left all zero still check: a zero register fed zero bytes stays 0, which matches the zero
// CRC word they hold.
EepromImage programmed_unit()
{
   return EepromImage()
      .put_le16(54U, 0x1020U)
      .put_le16(56U, 0x732BU)
      .put_le16(58U, 41U)
      .put(62U, {0x12U, 0x98U, 0x76U, 0x54U, 0x32U, 0x10U})
      .put_le32(68U, 1234567U)
      .put_text(72U, "Y_RB8")
      .put(88U, {0x13U, 0x12U, 0x26U})
      .put_text(98U, "ZEL01")
      .put_text(103U, "V2.3")
      .put_text(119U, "IS777")
      .seal_all();
}

EepromImage random_sealed_image(const uint32_t seed)
{
   std::mt19937 random(seed);
   EepromImage image;
   // Fills every byte, CRC words included; `seal_all` overwrites those words afterwards. The cast
   // keeps the low 8 bits of each draw.
   for (uint8_t & byte : image.bytes)
   {
      byte = static_cast<uint8_t>(random());
   }
   // The length 6 is given explicitly because building the string from the literal alone would
   // stop at its first NUL. Both writes happen before sealing.
   image.put_text(72U, "\\x41\\").put_text(326U, std::string("x\0y\\\0z", 6U));
   return image.seal_all();
}
