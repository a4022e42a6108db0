// Fuzzes zel_eep_image's description reader: arbitrary bytes as the JSON
// description "create" reads. Besides the sanitizers' findings: a
// description it accepts gives an image whose "show --json" document,
// created again, gives the same image byte for byte (the round trip).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "image.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   silence_stdout();
   // One error line per rejected input would flood the fuzzer's output.
   (void)std::freopen("/dev/null", "w", stderr);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   static const MemFile description;
   description.fill(data, size);
   nlohmann::ordered_json document;
   if (!m_read_json(description.path(), document) || !m_create_from_json("fuzz", document, 0U))
   {
      return 0;
   }
   const std::vector<uint8_t> created = gc_Image;
   if (!m_create_from_json("again", m_image_json(), 0U))
   {
      fuzz_fail("the description shown of an accepted image is refused");
   }
   if (gc_Image != created)
   {
      fuzz_fail("the image created from its shown description differs");
   }
   return 0;
}
