// Fuzzes zel_eep_image's "show" and "check" over arbitrary images: every
// list decoded as text and as JSON. Besides the sanitizers' findings: an
// image that loads gives a JSON document (valid UTF-8, or dumping it would
// abort) from which "create" makes an image with the same size and the
// same bytes in every list, its gaps erased.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_model.h"
#include "fuzz_support.h"
#include "image.h"
#include "iv_def.h"
#include "zel_types.h"

namespace
{
bool in_a_list(const uint32_t address)
{
   for (uint32_t list = 0U; list < IV_LIST_COUNT; ++list)
   {
      if ((address >= m_list_first(list)) && (address <= m_list_last(list)))
      {
         return true;
      }
   }
   return false;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   silence_stdout();
   (void)std::freopen("/dev/null", "w", stderr);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   T_EepAccess & ort_Access = fuzz_model_access();
   static const MemFile image;
   image.fill(data, size);
   if (!m_load_image(ort_Access, image.path(), false))
   {
      return 0;
   }
   const std::vector<uint8_t> loaded = m_model_image(ort_Access);
   m_print_image_text(ort_Access);
   (void)m_cmd_check(ort_Access, image.path());
   const nlohmann::ordered_json document = m_image_json(ort_Access);
   (void)document.dump(2, ' ', true);
   if (!m_create_from_json(ort_Access, "shown", document, 0U))
   {
      fuzz_fail("the description shown of an image is refused");
   }
   if (m_model_image(ort_Access).size() != loaded.size())
   {
      fuzz_fail("the created image has another size");
   }
   for (uint32_t address = 0U; address < loaded.size(); ++address)
   {
      if (m_model_image(ort_Access)[address] != (in_a_list(address) ? loaded[address] : 0xFFU))
      {
         fuzz_fail("the created image differs from the shown one");
      }
   }
   return 0;
}
