// A live write cut by a power failure at each write call's boundary and one
// byte into it, then the same command run again: it reaches the content the
// uncut write gives, or it refuses (status 2) and changes nothing. It never
// succeeds with another content, so no field the command does not name is
// changed silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "simulated_device.h"

namespace
{
RunResult run_image(const SimulatedDevice & device, const std::vector<std::string> & args)
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return device.sandbox().run(args, options);
}

std::vector<uint8_t> list_in(const std::vector<uint8_t> & bytes, uint32_t list)
{
   return std::vector<uint8_t>(bytes.begin() + kLists[list].crc, bytes.begin() + kLists[list].end);
}

struct WriteCall
{
   uint32_t address;
   uint32_t length;
};

// The EEPROM writes in the log, in order ("eeprom write OFFSET LENGTH ...").
std::vector<WriteCall> eeprom_writes(const std::vector<std::string> & log)
{
   std::vector<WriteCall> calls;
   const std::string head = "eeprom write ";
   for (const std::string & line : log)
   {
      if (line.rfind(head, 0U) == 0U)
      {
         size_t end = 0U;
         const auto address = static_cast<uint32_t>(std::stoul(line.substr(head.size()), &end));
         const auto length = static_cast<uint32_t>(std::stoul(line.substr(head.size() + end)));
         calls.push_back(WriteCall{address, length});
      }
   }
   return calls;
}

EepromImage other_identity()
{
   return production_image()
      .put_u8(62U, 0x08U)
      .put(63U, {0x11U, 0x22U, 0x33U})
      .put_text(98U, "ACME9")
      .put(200U, {0xA5U, 0x5AU})
      .put_le16(452U, 77U)
      .seal(kListSystem)
      .seal(kListEcuUpdate);
}

struct RerunCase
{
   const char * name;
   std::function<EepromImage()> unit;
   std::vector<std::string> args;
   bool always_completes;  // the command gives every field it writes
};

void PrintTo(const RerunCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveRerun = DeviceTestWithParam<RerunCase>;

TEST_P(DeviceLiveRerun, ReachesTheIntendedContentOrChangesNothing)
{
   const RerunCase & c = GetParam();
   const EepromImage before = c.unit();
   std::vector<WriteCall> calls;
   std::vector<uint8_t> intended;
   {
      SimulatedDevice device(before);
      device.sandbox().dir.write("backup.bin", other_identity().bytes);
      const RunResult whole = run_image(device, c.args);
      ASSERT_EQ(whole.status, 0) << whole.errors;
      calls = eeprom_writes(device.log_lines());
      intended = device.image();
   }
   // Boundaries between write calls; the one before the last write to the
   // seal's byte is a sealed SYSTEM write cut just before it closed.
   std::vector<uint32_t> cuts;
   uint32_t stored = 0U;
   uint32_t seal_cut = 0U;
   for (const WriteCall & call : calls)
   {
      if ((call.address == 72U) && (call.length == 1U))
      {
         seal_cut = stored;
      }
      for (const uint32_t cut : {stored, stored + 1U})
      {
         if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end())
         {
            cuts.push_back(cut);
         }
      }
      stored += call.length;
   }
   // And one inside a long write call, as a real power failure may fall.
   if (std::find(cuts.begin(), cuts.end(), 39U) == cuts.end())
   {
      cuts.push_back(39U);
   }
   cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [stored](const uint32_t cut) { return cut >= stored; }),
              cuts.end());

   // Sampled in the slow builds, the seal's cut always taken.
   const size_t step = kSampleLongRuns ? 5U : 1U;
   size_t completed = 0U;
   size_t refused = 0U;
   for (size_t index = 0U; index < cuts.size(); ++index)
   {
      const uint32_t cut = cuts[index];
      if (((index % step) != 0U) && ((seal_cut == 0U) || (cut != seal_cut)))
      {
         continue;
      }
      SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(stored) + " bytes");
      SimulatedDevice device(before, {"--cut-after", std::to_string(cut)});
      device.sandbox().dir.write("backup.bin", other_identity().bytes);
      EXPECT_EQ(run_image(device, c.args).status, 1);

      device.restart({});
      const std::vector<uint8_t> cut_off = device.image();
      const RunResult again = run_image(device, c.args);
      const std::vector<uint8_t> after = device.image();
      if (again.status == 0)
      {
         ++completed;
         for (uint32_t list = kListTableIdent; list <= kListEcuUpdate; ++list)
         {
            EXPECT_EQ(list_in(after, list), list_in(intended, list)) << kLists[list].name << "\n" << again.output;
         }
      }
      else
      {
         ++refused;
         EXPECT_FALSE(c.always_completes) << again.errors;
         EXPECT_EQ(again.status, 2) << again.errors;
         EXPECT_EQ(again.output, "");
         EXPECT_NE(again.errors.find(": checksum invalid on the unit (an interrupted write or damage), and this "
                                     "write does not give all its fields; nothing written."),
                   std::string::npos)
            << again.errors;
         EXPECT_EQ(after, cut_off) << "a refused write changed the unit";
      }
      if ((seal_cut != 0U) && (cut == seal_cut))
      {
         EXPECT_EQ(again.status, 0) << "a sealed SYSTEM write cut before its seal closed is not completed\n"
                                    << again.errors;
      }
      EXPECT_EQ(device.lock(), "locked\n");
   }
   RecordProperty("completed", static_cast<int>(completed));
   RecordProperty("refused", static_cast<int>(refused));
}

const RerunCase kRerunCases[] = {
   {"Image", production_image, {"write", "--identity", "--image", "backup.bin"}, true},
   {"Description",
    other_identity,
    {"write", "--identity", "--description", std::string(ZEL_SOURCE_DIR) + "/image/examples/sample.json"},
    false},
   {"Assignments",
    production_image,
    {"write", "image2status=FLASHED", "globalstatus=FLASHED", "ecuudcounter=4"},
    false},
   {"IdentityAssignments", production_image, {"write", "--identity", "system.intsrn=IS777", "ecuudcounter=4"}, false},
   {"WholeListsAssigned", production_image, {"write", "ecuudstatus=9", "ecuudcounter=4", "udreqdf=1"}, true},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveRerun, testing::ValuesIn(kRerunCases),
                         [](const testing::TestParamInfo<RerunCase> & info) { return info.param.name; });
}  // namespace
