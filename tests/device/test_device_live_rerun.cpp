// A live write cut by a power failure at each write call's boundary and one
// byte into it, then the same command run again: it reaches the content the
// uncut write gives, or it refuses (status 2) and changes nothing. It never
// succeeds with another content, so no field the command does not name is
// changed silently, and SYSTEM's open seal is completed only by a command
// that gives the device type.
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

// A unit whose SYSTEM checksum does not match (damage, not a cut write).
EepromImage damaged_system()
{
   return production_image().put_u8(200U, 0x5AU);
}

const char * const kNotAllFields =
   ": checksum invalid on the unit (an interrupted write or damage), and this write does not give all its fields; "
   "nothing written.";
const char * const kSealOpen = "system: seal open on the unit (a write of the identity cut short): the device type is "
                               "not known; nothing written.";

struct RerunCase
{
   const char * name;
   std::function<EepromImage()> unit;
   std::vector<std::string> args;
   bool always_completes;  // the command gives every field it writes
   bool completes_seal;    // its content proves SYSTEM's open seal
   const char * refusal;   // what a refused re-run says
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
   // seal's byte is a sealed SYSTEM write cut just before it closed, and
   // the ones at SYSTEM's checksum word leave the old word or half a new
   // one: all are always taken.
   std::vector<uint32_t> cuts;
   std::vector<uint32_t> always;
   uint32_t stored = 0U;
   uint32_t seal_cut = 0U;
   for (const WriteCall & call : calls)
   {
      if ((call.address == 72U) && (call.length == 1U))
      {
         seal_cut = stored;
         always.push_back(stored);
      }
      if ((call.address <= kLists[kListSystem].crc) && (kLists[kListSystem].crc < (call.address + call.length)))
      {
         const uint32_t word = stored + (kLists[kListSystem].crc - call.address);
         always.insert(always.end(), {word, word + 1U, word + 2U});
         cuts.insert(cuts.end(), {word, word + 1U, word + 2U});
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
   std::sort(cuts.begin(), cuts.end());
   cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
   cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [stored](const uint32_t cut) { return cut >= stored; }),
              cuts.end());

   // Sampled in the slow builds, the seal's cut always taken.
   const size_t step = kSampleLongRuns ? 5U : 1U;
   size_t completed = 0U;
   size_t refused = 0U;
   for (size_t index = 0U; index < cuts.size(); ++index)
   {
      const uint32_t cut = cuts[index];
      if (((index % step) != 0U) && (std::find(always.begin(), always.end(), cut) == always.end()))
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
         EXPECT_NE(again.errors.find(c.refusal), std::string::npos) << again.errors;
         EXPECT_EQ(after, cut_off) << "a refused write changed the unit";
      }
      if ((seal_cut != 0U) && (cut == seal_cut))
      {
         EXPECT_EQ(again.status, c.completes_seal ? 0 : 2)
            << "a sealed SYSTEM write cut before its seal closed, completed only by the device type given\n"
            << again.errors;
      }
      EXPECT_EQ(device.lock(), "locked\n");
   }
   RecordProperty("completed", static_cast<int>(completed));
   RecordProperty("refused", static_cast<int>(refused));
}

const RerunCase kRerunCases[] = {
   {"Image", production_image, {"write", "--identity", "--image", "backup.bin"}, true, true, ""},
   // On a damaged list a description's unnamed bytes take the defaults
   // (here the reserved bytes this unit holds): no proof.
   {"Description",
    other_identity,
    {"write", "--identity", "--description", std::string(ZEL_SOURCE_DIR) + "/image/examples/sample.json"},
    false,
    false,
    kNotAllFields},
   {"Assignments",
    production_image,
    {"write", "image2status=FLASHED", "globalstatus=FLASHED", "ecuudcounter=4"},
    false,
    false,
    kNotAllFields},
   {"IdentityAssignments",
    production_image,
    {"write", "--identity", "system.intsrn=IS777", "ecuudcounter=4"},
    false,
    false,
    kNotAllFields},
   {"IdentitySerials",
    production_image,
    {"write", "--identity", "system.extsrn=129876500086", "system.intsrn=IS777"},
    false,
    false,
    kNotAllFields},
   {"IdentityWithType",
    production_image,
    {"write", "--identity", "system.type=Y_RB8", "system.extsrn=129876500086"},
    false,
    true,
    kNotAllFields},
   {"ResealDamagedSystem", damaged_system, {"reseal", "--identity", "system"}, false, false, kSealOpen},
   {"WholeListsAssigned", production_image, {"write", "ecuudstatus=9", "ecuudcounter=4", "udreqdf=1"}, true, false, ""},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveRerun, testing::ValuesIn(kRerunCases),
                         [](const testing::TestParamInfo<RerunCase> & info) { return info.param.name; });
// ---------------------------------------------------------------------------
// SYSTEM with its seal open, as a cut write leaves it: shown as such, never
// completed by a byte that happens to match the stored checksum, completed
// by a write that gives the device type, and in the way of no write that
// leaves it alone.

// The seal's byte open over content whose stored checksum matches it with
// "W": a chance match over an interrupted write.
EepromImage chance_match()
{
   return production_image().put_text(72U, "W_RB8").seal(kListSystem).put_u8(72U, 0x00U);
}

// A sealed write of the unchanged list cut just before its seal closed.
EepromImage seal_not_closed()
{
   return production_image().put_u8(72U, 0x00U);
}

struct SealCase
{
   const char * name;
   EepromImage (*unit)();
   std::vector<std::string> args;
   bool image_tool;
   int status;
   const char * says;              // found in the output or errors
   EepromImage (*system_after)();  // null: SYSTEM left as it was
};

void PrintTo(const SealCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceSealOpen = DeviceTestWithParam<SealCase>;

TEST_P(DeviceSealOpen, CompletedOnlyByProof)
{
   const SealCase & c = GetParam();
   const EepromImage before = c.unit();
   SimulatedDevice device(before);
   RunOptions options;
   if (c.image_tool)
   {
      options.program = ZEL_IMAGE_TEST_PROGRAM;
   }

   const RunResult r = device.sandbox().run(c.args, options);

   EXPECT_EQ(r.status, c.status) << r.output << r.errors;
   EXPECT_NE((r.output + r.errors).find(c.says), std::string::npos) << r.output << r.errors;
   const size_t system = r.output.find("List 'system'");
   const std::string shown =
      (system == std::string::npos) ? "" : r.output.substr(system, r.output.find("\n\n", system) - system);
   EXPECT_EQ(shown.find(", valid)"), std::string::npos) << "an open seal shown as valid:\n" << shown;
   const EepromImage expected = (c.system_after != nullptr) ? c.system_after() : before;
   EXPECT_EQ(list_in(device.image(), kListSystem), list_in(expected.bytes, kListSystem));
   EXPECT_EQ(device.lock(), "locked\n");
}

const SealCase kSealCases[] = {
   {"ChanceMatchNotTaken",
    chance_match,
    {"write", "--identity", "system.extsrn=123456789012", "system.intsrn=IS000042"},
    true,
    2,
    kNotAllFields,
    nullptr},
   {"ChanceMatchResealDryRun",
    chance_match,
    {"reseal", "--dry-run", "--identity", "system"},
    true,
    2,
    kSealOpen,
    nullptr},
   {"ChanceMatchShown",
    chance_match,
    {"show"},
    true,
    0,
    "INVALID, seal open: a write of the identity was cut short",
    nullptr},
   {"ChanceMatchResealedWithTheType",
    chance_match,
    {"reseal", "--identity", "system", "system.type=Y_RB8"},
    true,
    0,
    "system.type: ",
    production_image},
   {"ResealWithoutTheType", seal_not_closed, {"reseal", "--identity", "system"}, true, 2, kSealOpen, nullptr},
   {"CompletedByTheType",
    seal_not_closed,
    {"write", "--identity", "system.type=Y_RB8"},
    true,
    0,
    "system.type: ",
    production_image},
   // The type alone proves nothing where the rest does not match the
   // stored checksum (a write cut before its checksum word, or damage).
   {"TypeAloneOverUnprovenContent",
    [] { return damaged_system().put_u8(72U, 0x00U); },
    {"write", "--identity", "system.type=Y_RB8"},
    true,
    2,
    kNotAllFields,
    nullptr},
   {"OtherListWritten", seal_not_closed, {"write", "udreqdf=1", "ecuudcounter=4"}, true, 0, "udreqdf: ", nullptr},
   {"OtherListWrittenByTheTool", seal_not_closed, {"-w", "udreqdf", "1"}, false, 0, "", nullptr},
};

INSTANTIATE_TEST_SUITE_P(, DeviceSealOpen, testing::ValuesIn(kSealCases),
                         [](const testing::TestParamInfo<SealCase> & info) { return info.param.name; });
}  // namespace
