// Text that goes both ways: every field's text that zel_eep_get gives is
// taken back by zel_eep_set for the same field, and stores the same bytes
// (codes without a name, texts with NULs, backslashes and bytes above
// 0x7F, BCD digits above 9 included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "lib_support.h"

namespace
{
std::vector<uint8_t> lists_of(const std::vector<uint8_t> & image)
{
   std::vector<uint8_t> bytes;
   for (const ListRange & list : kLists)
   {
      bytes.insert(bytes.end(), image.begin() + list.crc, image.begin() + list.end);
   }
   return bytes;
}

TEST(LibTexts, EveryGetIsTakenBackBySet)
{
   const uint32_t count = kSampleLongRuns ? 4U : 40U;
   TempDir dir;
   for (uint32_t seed = 1U; seed <= count; ++seed)
   {
      SCOPED_TRACE("seed " + std::to_string(seed));
      // A commit takes at most 5 images, the list's slots.
      EepromImage image = random_sealed_image(seed).put_u8(323U, seed % 6U).seal_all();
      // Set onto the same content: a value the unit already holds is taken
      // back whatever it is, where new data must be what its field defines
      // (a random BCD byte is no serial). Any text set reads otherwise
      // than get wrote it changes a byte.
      dir.write("a.bin", image.bytes);
      dir.write("b.bin", image.bytes);
      Handle a = open_image(dir.path("a.bin"));
      Handle b = open_image(dir.path("b.bin"));
      ASSERT_EQ(zel_eep_read(a.get()), ZEL_EEP_OK);
      ASSERT_EQ(zel_eep_read(b.get()), ZEL_EEP_OK);
      for (size_t index = 0U; zel_eep_field_name(index) != nullptr; ++index)
      {
         const char * const field = zel_eep_field_name(index);
         const std::string text = text_of(a.get(), field);
         EXPECT_EQ(zel_eep_set(b.get(), field, text.c_str()), ZEL_EEP_OK)
            << field << " = " << text << ": " << zel_eep_message(b.get());
      }
      EXPECT_EQ(zel_eep_commit(b.get(), ZEL_EEP_IDENTITY), 0) << zel_eep_message(b.get());
      EXPECT_TRUE(same_bytes(lists_of(dir.read_bytes("b.bin")), lists_of(image.bytes)));
   }
}

// The text forms of codes are taken only as show prints them; anything
// near is refused with the name's message.
TEST(LibTexts, CodeTextsOnlyAsPrinted)
{
   struct Row
   {
      const char * field;
      const char * value;
      bool taken;
   };
   const Row rows[] = {
      {"image2status", "FLASHED: image flashed successfully", true},
      {"image2status", "FLASHED", true},
      {"image2status", "100", true},
      {"image2status", "UNDEFINED (2): undefined error code", true},
      {"image2status", "UNDEFINED (-3): undefined error code", true},
      {"method", "DF: upate via dataflash", true},
      {"method", "UNDEFINED (4): undefined update method", true},
      {"image2status", "FLASHED: image flashed", false},
      {"image2status", "FLASHED:image flashed successfully", false},
      {"image2status", "UPTODATE: image flashed successfully", false},
      {"image2status", "UNDEFINED (100): image flashed successfully", false},
      {"image2status", "UNDEFINED (+2): undefined error code", false},
      {"image2status", "UNDEFINED (2) : undefined error code", false},
      {"image2status", "UNDEFINED (): undefined error code", false},
      {"method", "FLASHED: image flashed successfully", false},
      {"method", "UNDEFINED (4): undefined error code", false},
   };
   TempDir dir;
   dir.write("a.bin", production_image().bytes);
   Handle e = open_image(dir.path("a.bin"));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   for (const Row & row : rows)
   {
      EXPECT_EQ(zel_eep_set(e.get(), row.field, row.value), row.taken ? ZEL_EEP_OK : ZEL_EEP_E_INPUT)
         << row.field << " = " << row.value << ": " << zel_eep_message(e.get());
   }
}
}  // namespace
