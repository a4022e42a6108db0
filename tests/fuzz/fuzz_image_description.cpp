// Fuzzes zel_eep_image's description reader: arbitrary bytes as the JSON
// description "create" reads. Besides the sanitizers' findings: a document
// the reader accepts is the one the JSON library builds from the same bytes
// (but for integers beyond 64 bits, which the reader keeps as integers), and
// a description it accepts gives an image whose "show --json" document,
// created again, gives the same image byte for byte (the round trip).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_model.h"
#include "fuzz_support.h"
#include "image.h"

namespace
{
using T_Json = nlohmann::ordered_json;

bool same_document(const T_Json & ours, const T_Json & library)
{
   if (library.is_number_float() && ours.is_number_integer())
   {
      return true;  // an integer beyond 64 bits
   }
   if ((ours.type() != library.type()) || (ours.size() != library.size()))
   {
      return false;
   }
   if (ours.is_object())
   {
      auto other = library.items().begin();
      for (const auto & item : ours.items())
      {
         if ((item.key() != other.key()) || !same_document(item.value(), other.value()))
         {
            return false;
         }
         ++other;
      }
      return true;
   }
   if (ours.is_array())
   {
      for (size_t index = 0U; index < ours.size(); ++index)
      {
         if (!same_document(ours[index], library[index]))
         {
            return false;
         }
      }
      return true;
   }
   return ours == library;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   silence_stdout();
   // One error line per rejected input would flood the fuzzer's output.
   (void)std::freopen("/dev/null", "w", stderr);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   T_EepAccess & ort_Access = fuzz_model_access();
   static const MemFile description;
   description.fill(data, size);
   T_Json document;
   if (!m_read_json(ort_Access, description.path(), document))
   {
      return 0;
   }
   if (!same_document(document, T_Json::parse(data, &data[size], nullptr, false)))
   {
      fuzz_fail("the document read differs from the JSON library's");
   }
   if (!m_create_from_json(ort_Access, "fuzz", document, 0U))
   {
      return 0;
   }
   const std::vector<uint8_t> created = m_model_image(ort_Access);
   if (!m_create_from_json(ort_Access, "again", m_image_json(ort_Access), 0U))
   {
      fuzz_fail("the description shown of an accepted image is refused");
   }
   if (m_model_image(ort_Access) != created)
   {
      fuzz_fail("the image created from its shown description differs");
   }
   return 0;
}
