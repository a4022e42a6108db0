// Round trip over random images: "create" from "show --json" gives back
// every byte of every list (damaged checksum words, texts with NULs and
// bytes above 0x7F, invalid BCD digits and unknown codes included), and
// "show --json" of the new image gives back the description.
#include <gtest/gtest.h>

#include <random>

#include "image_runner.h"

namespace
{
// Seeded per image, so a failing image can be made again from its number.
EepromImage random_image(const uint32_t seed)
{
   std::mt19937 random(seed);
   EepromImage image(((seed % 3U) == 0U) ? kEepromSize : 512U);
   for (uint8_t & byte : image.bytes)
   {
      byte = static_cast<uint8_t>(random());
   }
   if ((seed % 4U) == 1U)
   {
      image.put_text(326U, std::string("x\0y\0\0z", 6U));  // NULs inside a name
   }
   for (uint32_t list = 0U; list < 7U; ++list)
   {
      if ((random() % 2U) == 0U)
      {
         image.seal(list);
      }
   }
   return image;
}

TEST(ImageRoundTrip, CreateFromShowJsonReproducesEveryListByte)
{
   // Three runs per image: a sample under the emulator.
   const uint32_t count = kSampleLongRuns ? 10U : 80U;
   Sandbox box;
   for (uint32_t seed = 0U; seed < count; ++seed)
   {
      SCOPED_TRACE("random image " + std::to_string(seed));
      const EepromImage image = random_image(seed);
      box.set_eeprom(image);
      const RunResult shown = run_image(box, {"show", "--json", kEepromFile});
      ASSERT_EQ(shown.status, 0) << shown.errors;
      box.dir.write("description.json", shown.output);
      expect_run(run_image(box, {"create", "description.json", "copy.bin"}), "", 0);
      const std::vector<uint8_t> copy = box.dir.read_bytes("copy.bin");
      ASSERT_EQ(copy.size(), image.bytes.size());
      ASSERT_TRUE(same_bytes(list_bytes(copy), list_bytes(image.bytes)));
      expect_run(run_image(box, {"show", "--json", "copy.bin"}), shown.output, 0);
   }
}
}  // namespace
