// Fuzzes the write-value parser on arbitrary text and compares it with a
// reference built from the accepted format alone, independent of the C
// library: blanks, an optional sign, then "0x" and hexadecimal digits, "0"
// and octal digits, or decimal digits, and nothing after them; or the empty
// text, which is 0. The number is clamped to the signed 32-bit range and
// taken as unsigned.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "tool.h"

namespace
{
struct Parsed
{
   bool accepted;
   uint32_t value;
};

// isspace() in the C locale, which the tool runs in.
bool is_c_space(const char c)
{
   return (c == ' ') || (c == '\t') || (c == '\n') || (c == '\v') || (c == '\f') || (c == '\r');
}

// The digit's value, or a value >= base when it is no digit of the base.
uint32_t digit_value(const char c)
{
   if ((c >= '0') && (c <= '9'))
   {
      return static_cast<uint32_t>(c - '0');
   }
   if ((c >= 'a') && (c <= 'f'))
   {
      return static_cast<uint32_t>(c - 'a' + 10);
   }
   if ((c >= 'A') && (c <= 'F'))
   {
      return static_cast<uint32_t>(c - 'A' + 10);
   }
   return 99U;
}

Parsed reference_parse(const char * text)
{
   if (*text == '\0')
   {
      return {true, 0U};
   }
   while (is_c_space(*text))
   {
      ++text;
   }
   const bool negative = *text == '-';
   if ((*text == '+') || (*text == '-'))
   {
      ++text;
   }
   uint32_t base = 10U;
   if ((text[0] == '0') && ((text[1] == 'x') || (text[1] == 'X')))
   {
      base = 16U;
      text += 2;
   }
   else if (text[0] == '0')
   {
      base = 8U;
   }
   if (*text == '\0')
   {
      return {false, 0U};
   }
   // Saturates above every clamp limit.
   int64_t magnitude = 0;
   for (; *text != '\0'; ++text)
   {
      const uint32_t digit = digit_value(*text);
      if (digit >= base)
      {
         return {false, 0U};
      }
      magnitude = std::min<int64_t>((magnitude * base) + digit, INT64_C(1) << 32);
   }
   const int64_t number = std::clamp<int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX);
   return {true, static_cast<uint32_t>(static_cast<int32_t>(number))};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   // Exactly the text and its NUL, so that AddressSanitizer sees any read
   // beyond them.
   const std::unique_ptr<char[]> text(new char[size + 1U]);
   std::memcpy(text.get(), data, size);
   text[size] = '\0';

   const Parsed expected = reference_parse(text.get());
   uint32_t value = 0xDEADBEEFU;
   const bool accepted = m_parse_value(text.get(), value);
   if (accepted != expected.accepted)
   {
      fuzz_fail(accepted ? "text accepted that is no number" : "number refused");
   }
   if (accepted && (value != expected.value))
   {
      (void)std::fprintf(stderr, "parsed %" PRIu32 ", expected %" PRIu32 "\n", value, expected.value);
      fuzz_fail("wrong value");
   }
   return 0;
}
