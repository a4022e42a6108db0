// The checked-in sample controller: the image made from its description
// holds the production data the tool expects, and "show" prints it, and an
// image with every kind of odd content, exactly as the golden files say
// (the same files for the host and the PowerPC build).
#include <gtest/gtest.h>

#include "image_runner.h"

namespace
{
const char * const kSample = "image/examples/sample.json";

// Odd content everywhere: invalid BCD digits, text with NULs, bytes above
// 0x7F and quotes, unknown method and status codes, damaged checksums; two
// lists sealed so that both states show.
EepromImage odd_image()
{
   EepromImage image(512U);
   for (size_t i = 0U; i < image.bytes.size(); ++i)
   {
      image.bytes[i] = static_cast<uint8_t>((i * 151U) + 7U);
   }
   image.put_text(72U, std::string("A\0B\xE9\\\"\x7F", 7U));
   image.put(62U, {0x1AU, 0xF9U});
   return image.seal(kListTableIdent).seal(kListEcuUpdate);
}

class ImageSample : public testing::Test
{
 protected:
   void SetUp() override
   {
      const RunResult r = run_image(box, {"create", source_file(kSample), kEepromFile});
      expect_run(r, "", 0);
   }

   Sandbox box;
};

TEST_F(ImageSample, HoldsTheProductionDataInEveryListAndErasedBytesBetween)
{
   const std::vector<uint8_t> image = box.eeprom();
   ASSERT_EQ(image.size(), 512U);
   EXPECT_TRUE(same_bytes(list_bytes(image), list_bytes(production_image().bytes)));
   for (size_t address = 0U; address < image.size(); ++address)
   {
      bool in_list = false;
      for (const ListRange & list : kLists)
      {
         in_list = in_list || ((address >= list.crc) && (address < list.end));
      }
      if (!in_list)
      {
         ASSERT_EQ(image[address], 0xFFU) << "address " << address;
      }
   }
}

TEST_F(ImageSample, ChecksAllListsValid)
{
   expect_run(run_image(box, {"check", kEepromFile}),
              "table_ident    52.. 59  0xC9C5  0xC9C5  ok\n"
              "system         60..219  0x9896  0x9896  ok\n"
              "updaterequsb  224..226  0x0000  0x0000  ok\n"
              "updatereqdf   256..258  0x0000  0x0000  ok\n"
              "updatereqtftp 288..290  0x0000  0x0000  ok\n"
              "updatestatus  320..415  0x83D4  0x83D4  ok\n"
              "ecuupdate     448..453  0x7543  0x7543  ok\n",
              0);
}

TEST_F(ImageSample, TheToolReadsEveryEntryAsDescribed)
{
   struct Row
   {
      const char * entry;
      const char * output;
   };
   const Row rows[] = {
      {"variant", "1234567\n"},
      {"extsrn", "123456789012\n"},
      {"intsrn", "IS000042\n"},
      {"type", "Y_RB8\n"},
      {"udreqdf", "0\n"},
      {"udreqtftp", "0\n"},
      {"udrequsb", "0\n"},
      {"udstatglob", "DF\t2\tFLASHED\n"},
      {"udstatimg", "kernel\tFLASHED\nrootfs\tUPTODATE\n"},
      {"ecuudstatus", "258\n"},
      {"ecuudcounter", "3\n"},
      {"system", kProductionSystemText},
   };
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.entry);
      expect_run(box.run({"-r", row.entry}), row.output, 0);
   }
}

TEST_F(ImageSample, ShowPrintsTheGoldenTextAndJson)
{
   expect_golden(run_image(box, {"show", kEepromFile}), "tests/image/golden/sample.txt");
   expect_golden(run_image(box, {"show", "--json", kEepromFile}), "tests/image/golden/sample.json");
}

TEST_F(ImageSample, ShowReadsStandardInputForDash)
{
   RunOptions options;
   options.stdin_path = box.dir.path(kEepromFile);
   expect_golden(run_image(box, {"show", "--json", "-"}, options), "tests/image/golden/sample.json");
}

TEST(ImageOdd, ShowPrintsEveryOddByteAsTheGoldenFilesSay)
{
   Sandbox box;
   box.set_eeprom(odd_image());
   expect_golden(run_image(box, {"show", kEepromFile}), "tests/image/golden/odd.txt");
   expect_golden(run_image(box, {"show", "--json", kEepromFile}), "tests/image/golden/odd.json");
   const RunResult check = run_image(box, {"check", kEepromFile});
   EXPECT_EQ(check.status, 1);
   EXPECT_NE(check.output.find("table_ident    52.. 59  0x"), std::string::npos);
   EXPECT_NE(check.output.find("BAD\n"), std::string::npos);
}
}  // namespace
