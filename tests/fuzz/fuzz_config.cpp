// Fuzzes the configuration reader on arbitrary file content, looking up both
// keys as the tool does at start-up. Besides the sanitizers' findings, a
// value the reader accepts must be one the format allows: NUL-terminated
// within the 256-character destination, taken from the file, without a line
// end, and without blanks at either end (unless the cut at 255 characters
// left one at the end).
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "tool.h"
#include "zel_types.h"

namespace
{
bool is_trailing_blank(const char c)
{
   return (c == ' ') || (c == '\t') || (c == '\r') || (c == '\n');
}

void check_value(const char (&value)[256], const uint8_t * data, size_t size)
{
   const void * const end = std::memchr(value, '\0', sizeof(value));
   if (end == nullptr)
   {
      fuzz_fail("value not terminated within 256 characters");
   }
   const size_t length = std::strlen(value);
   if (memmem(data, size, value, length) == nullptr)
   {
      fuzz_fail("value not found in the file");
   }
   if (std::strchr(value, '\n') != nullptr)
   {
      fuzz_fail("value holds a line end");
   }
   if ((length > 0U) && ((value[0] == ' ') || (value[0] == '\t')))
   {
      fuzz_fail("value begins with a blank");
   }
   if ((length > 0U) && (length < 255U) && is_trailing_blank(value[length - 1U]))
   {
      fuzz_fail("value ends with a blank");
   }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   silence_stdout();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   // The tool's configuration path names this descriptor.
   static const MemFile config(ZEL_FUZZ_CONF_FD);
   config.fill(data, size);

   for (const char * key : {"eeprom_file", "lock_file"})
   {
      // Exactly the size the reader may fill, so that AddressSanitizer sees
      // any byte written beyond it.
      char value[256];
      std::memset(value, 'Z', sizeof(value));
      const int32_t result = m_get_config_entry(T_MessageSink(), key, value);
      if (result == C_NO_ERR)
      {
         check_value(value, data, size);
      }
      else if (result != C_CONFIG)
      {
         fuzz_fail("result neither 0 nor -10");
      }
   }
   return 0;
}
