// EEPROM images for tests, built from the stored layout as a device sees it:
// little-endian words, each list headed by the CRC-16 of the bytes after its
// CRC word. Independent of the tool's own tables and CRC routine, so that a
// fault in those shows up as a difference.
#ifndef ZEL_TEST_EEPROM_IMAGE_H
#define ZEL_TEST_EEPROM_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

// Stored extent of one list: CRC word at crc, data from crc + 2 up to end.
struct ListRange
{
   const char * name;
   uint32_t crc;
   uint32_t end;  // one past the last byte
};

// List numbers, as the tool's list table orders them.
enum ListIndex : uint32_t
{
   kListTableIdent = 0U,
   kListSystem = 1U,
   kListReqUsb = 2U,
   kListReqDf = 3U,
   kListReqTftp = 4U,
   kListUpdateStatus = 5U,
   kListEcuUpdate = 6U,
};

// Indexed by list number.
extern const ListRange kLists[7];
constexpr uint32_t kEepromSize = 454U;

// CRC-16 of the lists, computed bit by bit: polynomial 0x1021, register 0,
// message bytes shifted in at the low end, no zero bytes appended.
uint16_t reference_crc(const uint8_t * data, size_t length, uint16_t crc = 0U);

class EepromImage
{
 public:
   explicit EepromImage(size_t size = kEepromSize, uint8_t fill = 0U) : bytes(size, fill)
   {
   }

   EepromImage & put(uint32_t address, const std::vector<uint8_t> & data);
   EepromImage & put_text(uint32_t address, const std::string & text);  // no terminator added
   EepromImage & put_u8(uint32_t address, uint8_t value);
   EepromImage & put_le16(uint32_t address, uint16_t value);
   EepromImage & put_le32(uint32_t address, uint32_t value);
   uint16_t le16(uint32_t address) const;

   // Stores the correct CRC word of one list, or of all seven.
   EepromImage & seal(uint32_t list);
   EepromImage & seal_all();
   // Flips a bit in the list's CRC word so that the list reads with a checksum error.
   EepromImage & break_crc(uint32_t list);
   uint16_t crc_of(uint32_t list) const;

   std::vector<uint8_t> bytes;
};

// An image with plausible production data in every list and valid CRCs.
EepromImage production_image();
// Random bytes from the seed with every list sealed: any value a field can
// hold, with a backslash before what reads as an escape in the device type
// and NULs inside an image name.
EepromImage random_sealed_image(uint32_t seed);
// What the tool prints for -r system on it.
extern const char * const kProductionSystemText;
// The production template (image/examples/production.json) with what the
// production line gives each unit: the image a fresh start writes.
EepromImage programmed_unit();

#endif
