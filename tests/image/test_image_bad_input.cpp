// Bad input: one line on standard error naming the place, exit status 2,
// nothing on standard output, and no image written, changed or left half
// made (no temporary file either).
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include "image_runner.h"

namespace
{
// Shared by every row whose --size option is out of range or not a plain number ("453", "65537",
// "0", "1k"). A bad size inside the description gives a message naming desc.json instead.
const char * const kSizeUsage = "--size: needs a number 454 to 65536 (see zel_eep_image --help)";

// One case: the description to write, the command line, and the expected message. The test adds
// the program prefix and a newline to that message.
struct BadInput
{
   // std::nullopt writes no desc.json, and the previous row's file has been removed, so such rows
   // run with no description present.
   std::optional<std::string> description;  // content of desc.json
   // The operands name files the test prepares or leaves absent: the EEPROM, short.bin and
   // long.bin exist, while missing.bin and missing.json do not.
   std::vector<std::string> args;
   // Compared with the whole of standard error, so a message that also printed the offending value
   // in full, such as all 309 digits, would fail.
   const char * error;  // after "zel_eep_image: "
};

// A description nested this many levels deep, the document's object the
// first; the innermost array is where "system" wants an object.
std::string nested(const size_t levels)
{
   // levels must be at least 1, as levels - 1 would wrap. nested(3) gives {"system": [[]]}, where
   // the object is level 1 and each bracket adds one. The 11 bytes before the first bracket put
   // the 33rd level of nested(33) at byte 43, the byte its depth error names. nested(32) stays
   // within 32 levels and reaches the check that "system" is an object.
   return R"({"system": )" + std::string(levels - 1U, '[') + std::string(levels - 1U, ']') + "}";
}

// Objects in objects, this many levels deep.
std::string nested_objects(const size_t levels)
{
   std::string text;
   for (size_t level = 0U; level < levels; ++level)
   {
      // Each level adds these 6 bytes, so in nested_objects(33) the 33rd opening brace falls at
      // byte 6 * 32 + 1 = 193, the byte its depth error names.
      text += R"({"a": )";
   }
   // The innermost value 0 is closed by one brace per level, so the text is valid in every way but
   // its depth.
   return text + "0" + std::string(levels, '}');
}

// A valid description filled with blanks to this size.
std::string padded(const size_t size)
{
   // This 26-byte text is a description the program accepts, so padded(1048577) has one fault
   // only: it is one byte over the 1048576 limit. size must be at least 26, or the subtraction
   // below wraps.
   std::string text = R"({"system": {"variant": 7}})";
   return text + std::string(size - text.size(), ' ');
}

// new.bin is not among the files the test keeps, so a create that fails yet leaves new.bin behind
// shows up as a stray file.
const std::vector<std::string> kCreateNew = {"create", "desc.json", "new.bin"};

// Byte numbers count from 1. In the first row the duplicate "system" key's closing quote is byte
// 35. In the NUL rows the 26-byte value ends at byte 26, so the NUL is byte 27. In the 309-digit
// row the 27-byte prefix puts the last digit at byte 336. nested(105000) is named at the same byte
// 43 as nested(33), so reading stops at the first level too deep instead of running on through the
// rest.
const BadInput kBadInputs[] = {
   // Read strictly and within bounds.
   {R"({"system": {"variant": 5}, "system": {"type": "X"}})", kCreateNew, "desc.json: byte 35: duplicate key 'system'"},
   {R"({"system": {"variant": 5, "variant": 5}})", kCreateNew, "desc.json: byte 35: duplicate key 'variant'"},
   {R"({"size": 512, "ecuupdate": {}, "size": 512})", kCreateNew, "desc.json: byte 37: duplicate key 'size'"},
   {R"({"ecuupdate": {"crc": {"stored": 1, "computed": 2, "stored": 1}}})", kCreateNew,
    "desc.json: byte 59: duplicate key 'stored'"},
   {nested(32U), kCreateNew, "desc.json: system: needs an object"},
   {nested(33U), kCreateNew, "desc.json: byte 43: nested deeper than 32 levels"},
   {nested(105000U), kCreateNew, "desc.json: byte 43: nested deeper than 32 levels"},
   {nested_objects(33U), kCreateNew, "desc.json: byte 193: nested deeper than 32 levels"},
   {padded(1048577U), kCreateNew, "desc.json: longer than 1048576 bytes"},
   {std::nullopt, {"create", "/dev/zero", "new.bin"}, "/dev/zero: not a regular file"},
   // Beyond even a fraction's range: one short line, not every digit.
   {R"({"system": {"testcounter": )" + std::string(309U, '9') + "}}", kCreateNew,
    "desc.json: byte 336: number out of range"},
   {"{\"system\": {\"type\": \"A\xC0\x80"
    "B\"}}",
    kCreateNew,
    "desc.json: byte 23: parse error at line 1, column 23: syntax error while parsing value - invalid string: "
    "ill-formed UTF-8 byte; last read: '\"A\xC0'"},
   {"{\"a\\u000Ab\": {}, \"a\nb\": 1}", kCreateNew,
    "desc.json: byte 20: parse error at line 2, column 0: syntax error while parsing object key - invalid string: "
    "control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"a<U+000A>'; expected string "
    "literal"},
   {"{\"a\\u000Ab\": {}}", kCreateNew, "desc.json: a\\x0Ab: unknown list"},
   // Read to its size: a NUL byte hides nothing after the value.
   {std::string(R"({"system": {"variant": 7}})") + '\0' + R"({"system": {"variant": 8}} not json {{{{)", kCreateNew,
    "desc.json: byte 27: a NUL byte after the value; expected end of input"},
   {std::string(R"({"system": {"variant": 7}})") + '\0', kCreateNew,
    "desc.json: byte 27: a NUL byte after the value; expected end of input"},
   // The size: always checked, also when --size overrides it.
   {R"({"size": 0})", kCreateNew, "desc.json: size: needs an integer 454 to 65536"},
   {R"({"size": 65537})", kCreateNew, "desc.json: size: needs an integer 454 to 65536"},
   {R"({"size": -512})", kCreateNew, "desc.json: size: needs an integer 454 to 65536"},
   {R"({"size": "512"})", kCreateNew, "desc.json: size: needs an integer 454 to 65536"},
   {R"({"size": 512.0})", kCreateNew, "desc.json: size: needs an integer 454 to 65536"},
   {R"({"size": 0})",
    {"create", "--size", "1024", "desc.json", "new.bin"},
    "desc.json: size: needs an integer 454 to 65536"},
   {"{}", {"create", "--size", "453", "desc.json", "new.bin"}, kSizeUsage},
   {"{}", {"create", "--size", "65537", "desc.json", "new.bin"}, kSizeUsage},
   {"{}", {"create", "--size", "0", "desc.json", "new.bin"}, kSizeUsage},
   // Integers beyond 63 and 64 bits are out of range, never wrapped.
   {R"({"updatestatus": {"globalstatus": 9223372036854775808}})", kCreateNew,
    "desc.json: updatestatus.globalstatus: number out of range -32768 to 32767"},
   {R"({"updatestatus": {"globalstatus": 18446744073709551615}})", kCreateNew,
    "desc.json: updatestatus.globalstatus: number out of range -32768 to 32767"},
   {R"({"updatestatus": {"globalstatus": 18446744073709551616}})", kCreateNew,
    "desc.json: updatestatus.globalstatus: number out of range -32768 to 32767"},
   {R"({"updatestatus": {"image1status": -9223372036854775809}})", kCreateNew,
    "desc.json: updatestatus.image1status: number out of range -32768 to 32767"},
   {R"({"system": {"variant": 100000000000000000000000}})", kCreateNew,
    "desc.json: system.variant: number out of range 0 to 4294967295"},
   {R"({"system": {"variant": 1e3}})", kCreateNew, "desc.json: system.variant: needs an integer"},
   {R"({"system": {"crc": {"stored": 18446744073709551616}}})", kCreateNew,
    "desc.json: system.crc.stored: needs an integer 0 to 65535"},
   {R"({"system": {"crc": {"stored": -1}}})", kCreateNew, "desc.json: system.crc.stored: needs an integer 0 to 65535"},
   {std::nullopt,
    {"set", kEepromFile, "globalstatus=9223372036854775808"},
    "globalstatus: number out of range -32768 to 32767"},
   {std::nullopt,
    {"set", kEepromFile, "image1status=-0x8000000000000001"},
    "image1status: number out of range -32768 to 32767"},
   {std::nullopt, {"set", kEepromFile, "method=18446744073709551616"}, "method: number out of range 0 to 255"},
   // Hexadecimal digits above 9 in capitals only, as "show" writes them.
   {R"({"system": {"extsrn": "1a0000000099"}})", kCreateNew,
    "desc.json: system.extsrn: character 'a' is not a digit 0 to 9 or A to F"},
   {R"({"system": {"burnindate": "0f.11.2012"}})", kCreateNew,
    "desc.json: system.burnindate: character 'f' is not a digit 0 to 9 or A to F"},
   {R"({"system": {"reserved": "00ff"}})", kCreateNew,
    "desc.json: system.reserved: character 'f' is not a digit 0 to 9 or A to F"},
   // A value given as FIELD=VALUE is a unit's new data: decimal digits in
   // the BCD fields, and dates that are days of the calendar.
   {std::nullopt, {"set", kEepromFile, "extsrn=12345678901b"}, "extsrn: character 'b' is not a digit 0 to 9"},
   {std::nullopt,
    {"set", kEepromFile, "system.extsrn=12345678901A"},
    "system.extsrn: character 'A' is not a digit 0 to 9"},
   {std::nullopt, {"set", kEepromFile, "extsrn=1234"}, "extsrn: needs the form XXXXXXXXXXXX (X a digit)"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=31.02.2026"},
    "productiondate: 31.02.2026 is not a date (DD.MM.20YY)"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=13.13.2026"},
    "productiondate: 13.13.2026 is not a date (DD.MM.20YY)"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=29.02.2027"},
    "productiondate: 29.02.2027 is not a date (DD.MM.20YY)"},
   {std::nullopt, {"set", kEepromFile, "burnindate=31.04.2026"}, "burnindate: 31.04.2026 is not a date (DD.MM.20YY)"},
   {std::nullopt, {"set", kEepromFile, "burnindate=00.01.2026"}, "burnindate: 00.01.2026 is not a date (DD.MM.20YY)"},
   {std::nullopt, {"set", kEepromFile, "burnindate=01.00.2026"}, "burnindate: 01.00.2026 is not a date (DD.MM.20YY)"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=AB.CD.20EF"},
    "productiondate: character 'A' is not a digit 0 to 9"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=5.11.2012"},
    "productiondate: needs the form XX.XX.20XX (X a digit)"},
   {std::nullopt,
    {"set", kEepromFile, "productiondate=05.11.1999"},
    "productiondate: needs the form XX.XX.20XX (X a digit)"},
   // A field in a list object goes by its name alone; LIST.FIELD needs a
   // known list.
   {R"({"system": {"system.variant": 1}})", kCreateNew, "desc.json: system.system.variant: unknown field"},
   {R"({"system": {"ecuupdate.ecuudcounter": 1}})", kCreateNew,
    "desc.json: system.ecuupdate.ecuudcounter: unknown field"},
   {std::nullopt, {"set", kEepromFile, "sytem.variant=1"}, "sytem.variant: unknown field"},
   {std::nullopt, {"set", kEepromFile, ".variant=1"}, ".variant: unknown field"},
   {std::nullopt, {"set", kEepromFile, "ecuupdate.variant=1"}, "ecuupdate.variant: unknown field"},
   // Text from the command line that is not UTF-8.
   {std::nullopt,
    {"set", kEepromFile,
     "type=A\xC0\x80"
     "B"},
    "type: character 2 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=A\xC1\xBF"}, "type: character 2 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=\xE0\x80\x80"}, "type: character 1 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=\xED\xA0\x80"}, "type: character 1 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=AB\xA9"}, "type: character 3 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=AB\xC3"}, "type: character 3 is not valid UTF-8"},
   {std::nullopt, {"set", kEepromFile, "type=\xF4\x90\x80\x80"}, "type: character 1 is not valid UTF-8"},
   {std::nullopt,
    {"set", kEepromFile, "type=\xF0\x9F\x98\x80"},
    "type: character 1 does not fit a byte (U+0000 to U+00FF)"},
   // Images longer than the largest EEPROM.
   {std::nullopt, {"show", "long.bin"}, "long.bin: File too large"},
   {std::nullopt, {"check", "long.bin"}, "long.bin: File too large"},
   {std::nullopt, {"set", "long.bin", "variant=1"}, "long.bin: File too large"},
   {R"({"system": {"variant": 1,}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: byte 26: parse error at line 1, column 26: syntax error while parsing object key - unexpected '}'; "
    "expected string literal"},
   {"",
    {"create", "desc.json", kEepromFile},
    "desc.json: byte 1: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
    "expected '[', '{', or a literal"},
   {"[1]", {"create", "desc.json", kEepromFile}, "desc.json: needs an object of lists"},
   {R"({"sytem": {}})", {"create", "desc.json", kEepromFile}, "desc.json: sytem: unknown list"},
   {R"({"system": 5})", {"create", "desc.json", kEepromFile}, "desc.json: system: needs an object"},
   {R"({"system": {"varaint": 1}})", {"create", "desc.json", kEepromFile}, "desc.json: system.varaint: unknown field"},
   {R"({"system": {"udreqdf": 1}})", {"create", "desc.json", kEepromFile}, "desc.json: system.udreqdf: unknown field"},
   {R"({"system": {"variant": "1"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.variant: needs an integer"},
   {R"({"updatereqdf": {"udreqdf": 1.5}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: updatereqdf.udreqdf: needs an integer"},
   {R"({"updatereqdf": {"udreqdf": 256}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: updatereqdf.udreqdf: number out of range 0 to 255"},
   {R"({"ecuupdate": {"ecuudcounter": -1}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: ecuupdate.ecuudcounter: number out of range 0 to 65535"},
   {R"({"system": {"variant": 4294967296}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.variant: number out of range 0 to 4294967295"},
   {R"({"updatestatus": {"globalstatus": 32768}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: updatestatus.globalstatus: number out of range -32768 to 32767"},
   {R"({"updatestatus": {"image1status": "DONE"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: updatestatus.image1status: unknown status name 'DONE'"},
   {R"({"updatestatus": {"method": true}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: updatestatus.method: needs an integer or a name"},
   {R"({"system": {"intsrn": "IS0000000042"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.intsrn: text longer than 10 characters"},
   {R"({"system": {"type": "Y_\u20ac"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.type: character 3 does not fit a byte (U+0000 to U+00FF)"},
   {R"({"system": {"type": 8}})", {"create", "desc.json", kEepromFile}, "desc.json: system.type: needs a string"},
   {R"({"system": {"extsrn": "12345678901x"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.extsrn: character 'x' is not a digit 0 to 9 or A to F"},
   {R"({"system": {"extsrn": "1234"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.extsrn: needs the form XXXXXXXXXXXX (X a digit 0 to 9 or A to F)"},
   {R"({"system": {"productiondate": "5.11.2012"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.productiondate: needs the form XX.XX.20XX (X a digit 0 to 9 or A to F)"},
   {R"({"system": {"reserved": "ABC"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.reserved: needs an even number of hexadecimal digits, at most 182"},
   {R"({"system": {"crc": {"stored": 65536}}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.crc.stored: needs an integer 0 to 65535"},
   {R"({"system": {"crc": {"sum": 1}}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.crc.sum: unknown field"},
   {R"({"size": 453})", {"create", "desc.json", kEepromFile}, "desc.json: size: needs an integer 454 to 65536"},
   {"{}", {"create", "--size", "1k", "desc.json", kEepromFile}, kSizeUsage},
   {std::nullopt, {"create", "missing.json", kEepromFile}, "missing.json: No such file or directory"},
   {std::nullopt, {"create", "desc.json"}, "wrong number of arguments (see zel_eep_image --help)"},
   {std::nullopt, {"set", kEepromFile, "varaint=1"}, "varaint: unknown field"},
   {std::nullopt, {"set", kEepromFile, "system.udreqdf=1"}, "system.udreqdf: unknown field"},
   {std::nullopt, {"set", kEepromFile, "variant"}, "variant: needs FIELD=VALUE"},
   {std::nullopt, {"set", kEepromFile, "udreqdf=0x100"}, "udreqdf: number out of range 0 to 255"},
   {std::nullopt, {"set", kEepromFile, "variant=seven"}, "variant: needs an integer"},
   {std::nullopt, {"set", kEepromFile, "method=FTP"}, "method: unknown method name 'FTP'"},
   {std::nullopt, {"set", kEepromFile, "variant=7", "type=ABCDEFGHIJKLMNOPQ"}, "type: text longer than 16 characters"},
   {std::nullopt, {"set", "short.bin", "variant=1"}, "short.bin: image too short for the lists: 453 bytes, needs 454"},
   {std::nullopt, {"set", "missing.bin", "variant=1"}, "missing.bin: No such file or directory"},
   {std::nullopt, {"show", "short.bin"}, "short.bin: image too short for the lists: 453 bytes, needs 454"},
   {std::nullopt, {"check", "missing.bin"}, "missing.bin: No such file or directory"},
   {std::nullopt, {"show", "--yaml", kEepromFile}, "unknown option --yaml (see zel_eep_image --help)"},
   {std::nullopt, {"set", "-x.bin", "udreqdf=1"}, "unknown option -x.bin (see zel_eep_image --help)"},
   {"{}",
    {"create", "desc.json", "new.bin", "--size", "600"},
    "create: --size goes before the operands (see zel_eep_image --help)"},
   {std::nullopt, {"show", kEepromFile, "--json"}, "show: --json goes before the operands (see zel_eep_image --help)"},
   {"{}", {"create", "desc.json", ""}, "'': No such file or directory"},
   {std::nullopt, {"set", "", "udreqdf=1"}, "'': No such file or directory"},
   {std::nullopt, {"dump", kEepromFile}, "unknown command (see zel_eep_image --help)"},
};

// All rows share one sandbox. Each row is therefore checked to leave the EEPROM, short.bin and
// long.bin as they were, with no new file behind. A row that did otherwise would change what the
// following rows see.
TEST(ImageBadInput, OneLineNamingThePlaceExitTwoAndNoImageTouched)
{
   Sandbox box;
   // The production image gives the set, show and check rows a valid EEPROM that each refusal must
   // leave alone.
   box.set_eeprom(production_image());
   // One byte short of the smallest image (453 bytes against the 454 the expected messages name),
   // for the "image too short" rows.
   box.dir.write("short.bin", std::vector<uint8_t>(kEepromSize - 1U, 0U));
   // One byte over 65536, the largest size --size takes, for the "File too large" rows.
   box.dir.write("long.bin", std::vector<uint8_t>(65537U, 0U));
   // Taken once, so every row compares the EEPROM with this copy and a change by any row is
   // caught, even if later rows leave it alone.
   const std::vector<uint8_t> image = box.eeprom();
   for (const BadInput & row : kBadInputs)
   {
      // Failures are labelled with the row's expected message.
      SCOPED_TRACE(row.error);
      // Files allowed to remain after a row. The list is rebuilt each time, so desc.json counts
      // only for rows that wrote it.
      std::vector<std::string> kept = {kEepromFile, "short.bin", "long.bin"};
      if (row.description)
      {
         box.dir.write("desc.json", *row.description);
         kept.emplace_back("desc.json");
      }
      const RunResult r = run_image(box, row.args);
      // Status 2 marks bad input. These rows must not end with the status 1 that the configuration
      // and access errors use.
      EXPECT_EQ(r.status, 2);
      // Nothing on standard output, even for show and check rows that would otherwise print the
      // image.
      EXPECT_EQ(r.output, "");
      // Exactly one line: the program's name, the row's text and a single newline, with nothing
      // else on standard error.
      EXPECT_EQ(r.errors, std::string("zel_eep_image: ") + row.error + "\n");
      // ASSERT ends the whole test at the first row that changed the EEPROM, since every later row
      // would run against a different image.
      ASSERT_TRUE(same_bytes(box.eeprom(), image));
      // short.bin and long.bin keep their sizes, so the show, check and set rows that refuse them
      // neither rewrite nor truncate them.
      EXPECT_EQ(box.dir.read_bytes("short.bin").size(), kEepromSize - 1U);
      EXPECT_EQ(box.dir.read_bytes("long.bin").size(), 65537U);
      // An empty list means the failed command left no temporary file, half-made image or new.bin
      // in the sandbox or its run folder.
      EXPECT_EQ(stray_files(box, kept), std::vector<std::string>{});
      // Removed so that rows without a description find none. A failed removal is ignored.
      if (row.description)
      {
         (void)unlink(box.dir.path("desc.json").c_str());
      }
   }
}
}  // namespace
