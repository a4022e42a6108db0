// Bad input: one line on standard error naming the place, exit status 2,
// nothing on standard output, and no image written, changed or left half
// made (no temporary file either).
#include <gtest/gtest.h>

#include <unistd.h>

#include "image_runner.h"

namespace
{
struct BadInput
{
   const char * description;  // content of desc.json, null for none
   std::vector<std::string> args;
   const char * error;  // after "zel_eep_image: "
};

const BadInput kBadInputs[] = {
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
    "desc.json: system.extsrn: character 'x' is not a digit"},
   {R"({"system": {"extsrn": "1234"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.extsrn: needs the form XXXXXXXXXXXX (X a digit)"},
   {R"({"system": {"productiondate": "5.11.2012"}})",
    {"create", "desc.json", kEepromFile},
    "desc.json: system.productiondate: needs the form XX.XX.20XX (X a digit)"},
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
   {"{}", {"create", "--size", "100", "desc.json", kEepromFile}, "desc.json: size: needs an integer 454 to 65536"},
   {"{}",
    {"create", "--size", "1k", "desc.json", kEepromFile},
    "--size: needs a number 1 to 65536 (see zel_eep_image --help)"},
   {nullptr, {"create", "missing.json", kEepromFile}, "missing.json: No such file or directory"},
   {nullptr, {"create", "desc.json"}, "wrong number of arguments (see zel_eep_image --help)"},
   {nullptr, {"set", kEepromFile, "varaint=1"}, "varaint: unknown field"},
   {nullptr, {"set", kEepromFile, "system.udreqdf=1"}, "system.udreqdf: unknown field"},
   {nullptr, {"set", kEepromFile, "variant"}, "variant: needs FIELD=VALUE"},
   {nullptr, {"set", kEepromFile, "udreqdf=0x100"}, "udreqdf: number out of range 0 to 255"},
   {nullptr, {"set", kEepromFile, "variant=seven"}, "variant: needs an integer"},
   {nullptr, {"set", kEepromFile, "method=FTP"}, "method: unknown method name 'FTP'"},
   {nullptr, {"set", kEepromFile, "variant=7", "type=ABCDEFGHIJKLMNOPQ"}, "type: text longer than 16 characters"},
   {nullptr, {"set", "short.bin", "variant=1"}, "short.bin: image too short for the lists: 453 bytes, needs 454"},
   {nullptr, {"set", "missing.bin", "variant=1"}, "missing.bin: No such file or directory"},
   {nullptr, {"show", "short.bin"}, "short.bin: image too short for the lists: 453 bytes, needs 454"},
   {nullptr, {"check", "missing.bin"}, "missing.bin: No such file or directory"},
   {nullptr, {"show", "--yaml", kEepromFile}, "unknown option (see zel_eep_image --help)"},
   {nullptr, {"dump", kEepromFile}, "unknown command (see zel_eep_image --help)"},
};

TEST(ImageBadInput, OneLineNamingThePlaceExitTwoAndNoImageTouched)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.dir.write("short.bin", std::vector<uint8_t>(kEepromSize - 1U, 0U));
   const std::vector<uint8_t> image = box.eeprom();
   for (const BadInput & row : kBadInputs)
   {
      SCOPED_TRACE(row.error);
      std::vector<std::string> kept = {kEepromFile, "short.bin"};
      if (row.description != nullptr)
      {
         box.dir.write("desc.json", std::string(row.description));
         kept.emplace_back("desc.json");
      }
      const RunResult r = run_image(box, row.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, std::string("zel_eep_image: ") + row.error + "\n");
      ASSERT_TRUE(same_bytes(box.eeprom(), image));
      EXPECT_EQ(box.dir.read_bytes("short.bin").size(), kEepromSize - 1U);
      EXPECT_EQ(stray_files(box, kept), std::vector<std::string>{});
      if (row.description != nullptr)
      {
         (void)unlink(box.dir.path("desc.json").c_str());
      }
   }
}
}  // namespace
