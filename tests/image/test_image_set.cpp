// "set" changes the named fields and the checksums of their lists and no
// other byte; with --keep-crc the old checksum words stay, so the list
// reads damaged on purpose.
#include <gtest/gtest.h>

#include "image_runner.h"

namespace
{
// A half-open byte range, from first up to first + size.
struct ByteRange
{
   uint32_t first;
   uint32_t size;
};

// Each test starts from the image made from the sample description. The before field keeps its
// bytes to compare against.
class ImageSet : public testing::Test
{
 protected:
   void SetUp() override
   {
      expect_run(run_image(box, {"create", source_file("image/examples/sample.json"), kEepromFile}), "", 0);
      before = box.eeprom();
   }

   Sandbox box;
   std::vector<uint8_t> before;
};

// An empty list of ranges gives false for every address, so no byte may change.
bool in_ranges(const uint32_t address, const std::vector<ByteRange> & ranges)
{
   for (const ByteRange & range : ranges)
   {
      if ((address >= range.first) && (address < (range.first + range.size)))
      {
         return true;
      }
   }
   return false;
}

// For example, "variant=7" may change bytes 68..71 and the system list's checksum word at 60..61,
// and nothing else.
TEST_F(ImageSet, ChangesOnlyTheFieldsAndTheChecksumsOfTheirLists)
{
   struct Row
   {
      std::vector<std::string> assignments;
      std::vector<ByteRange> may_change;  // fields and CRC words of the touched lists
      const char * entry;                 // what the tool reads afterwards
      const char * output;
   };
   const Row rows[] = {
      {{"variant=7"}, {{68U, 4U}, {60U, 2U}}, "variant", "7\n"},
      {{"udreqdf=1", "updatestatus.method=USB"},
       {{258U, 1U}, {256U, 2U}, {322U, 1U}, {320U, 2U}},
       "udstatglob",
       "USB\t2\tFLASHED\n"},
      {{"image2status=-3", "globalstatus=IMAGE_ERR", "numimages=3"},
       {{360U, 2U}, {324U, 2U}, {323U, 1U}, {320U, 2U}},
       "udstatimg",
       "kernel\tFLASHED\nrootfs\tUNDEFINED\n\tUNKNOWN\n"},
      {{"extsrn=190000000099", "productiondate=31.12.2099"},
       {{62U, 6U}, {88U, 3U}, {60U, 2U}},
       "extsrn",
       "190000000099\n"},
      {{"type=R\xC3\xA9v"}, {{72U, 16U}, {60U, 2U}}, "type", "R\xE9v\n"},
      {{"ecuudcounter=0xFFFF"}, {{452U, 2U}, {448U, 2U}}, "ecuudcounter", "65535\n"},
   };
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.assignments[0]);
      // Each row starts again from the original image, so changes never accumulate from one row to
      // the next.
      box.dir.write(kEepromFile, before);
      std::vector<std::string> args = {"set", kEepromFile};
      args.insert(args.end(), row.assignments.begin(), row.assignments.end());
      expect_run(run_image(box, args), "", 0);
      const std::vector<uint8_t> after = box.eeprom();
      ASSERT_EQ(after.size(), before.size());
      // A range only allows a change. A byte inside it may keep its value.
      for (uint32_t address = 0U; address < after.size(); ++address)
      {
         if (!in_ranges(address, row.may_change))
         {
            ASSERT_EQ(after[address], before[address]) << "address " << address;
         }
      }
      // A device type other than the product's makes SYSTEM "NOT PRODUCTION
      // DATA", with a valid checksum all the same.
      const RunResult check = run_image(box, {"check", kEepromFile});
      // Only checks that no list reads BAD, because a new device type still leaves a valid
      // checksum.
      EXPECT_EQ(check.output.find("BAD"), std::string::npos) << "a touched list's checksum was not recomputed\n"
                                                             << check.output;
      expect_run(box.run({"-r", row.entry}), row.output, 0);
   }
}

// Worked case: byte 258 becomes 1 while the checksum word at 256..257 stays. The updatereqdf list
// then fails its check, and both the read and "check" end with status 1.
TEST_F(ImageSet, KeepCrcLeavesADamagedListTheToolReportsAsInvalid)
{
   expect_run(run_image(box, {"set", "--keep-crc", kEepromFile, "udreqdf=1"}), "", 0);
   const std::vector<uint8_t> after = box.eeprom();
   EXPECT_EQ(after[258], 1U);
   EXPECT_EQ(after[256], before[256]);
   EXPECT_EQ(after[257], before[257]);
   expect_run(box.run({"-r", "udreqdf"}), "error: checksum invalid for desired entry\n", 1);
   const RunResult check = run_image(box, {"check", kEepromFile});
   EXPECT_EQ(check.status, 1);
   EXPECT_NE(check.output.find("updatereqdf   256..258  0x0000  0x"), std::string::npos) << check.output;
   EXPECT_NE(check.output.find("BAD\n"), std::string::npos) << check.output;
}
}  // namespace
