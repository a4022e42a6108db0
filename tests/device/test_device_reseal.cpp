// Service's reseal: a damaged list shown and given a fresh checksum over its
// present content, after a dry run that writes nothing; for a unit whose
// SYSTEM the tool's tolerance does not cover (made in 2026), the way to make
// it readable again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "simulated_device.h"

namespace
{
// Runs the image tool's test build, not the plain tool, in the device's sandbox, with default
// options otherwise.
RunResult run_image(const SimulatedDevice & device, const std::vector<std::string> & args)
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return device.sandbox().run(args, options);
}

// Counts only log lines that begin with "eeprom write", so lock-word writes are not counted.
size_t eeprom_writes(const SimulatedDevice & device)
{
   const std::vector<std::string> log = device.log_lines();
   return static_cast<size_t>(std::count_if(
      log.begin(), log.end(), [](const std::string & line) { return line.rfind("eeprom write", 0U) == 0U; }));
}

// Puts byte 62, then seals SYSTEM, so the list is valid before a test damages it.
EepromImage made_in_2026()
{
   return production_image().put_u8(62U, 0x26U).seal(kListSystem);
}

using DeviceReseal = DeviceTest;

TEST_F(DeviceReseal, MakesADamaged2026SystemReadableAfterADryRun)
{
   // Byte 96 is changed after the seal, so the stored CRC at 60 no longer matches.
   const EepromImage damaged = made_in_2026().put_u8(96U, 4U);  // test counter changed, checksum not
   SimulatedDevice device(damaged);
   expect_run(device.run({"-r", "system"}), "error: checksum invalid for desired entry\n", 1);

   // Without --identity, SYSTEM is refused with status 2 and nothing is written.
   const RunResult refused = run_image(device, {"reseal", "system"});
   EXPECT_EQ(refused.status, 2);
   EXPECT_EQ(refused.errors, "zel_eep_image: system: the unit's identity; resealed only with --identity, nothing "
                             "written\n");

   // The expected last line pairs the stored CRC word with the CRC a seal of a copy gives, e.g.
   // "system.crc: 0x1234 -> 0xABCD\n"; that is 15 characters, so the 16-byte buffer fits it
   // exactly.
   const std::string crc_change = "system.crc: 0x" + [&]
   {
      char text[16];
      (void)std::snprintf(text, sizeof(text), "%04X -> 0x%04X\n", damaged.le16(60U),
                          EepromImage(damaged).seal(kListSystem).crc_of(kListSystem));
      return std::string(text);
   }();
   const RunResult dry = run_image(device, {"reseal", "--dry-run", "--identity", "system"});
   EXPECT_EQ(dry.status, 0) << dry.errors;
   // The listing shows the list's span and its CRC marked INVALID, followed by the fields' present
   // values.
   EXPECT_EQ(dry.output.rfind("List 'system' (60..219):\n  CRC:                0x", 0U), 0U) << dry.output;
   EXPECT_NE(dry.output.find("INVALID)\n  Ext. Serial No:     263456789012\n"), std::string::npos) << dry.output;
   EXPECT_NE(dry.output.find("  Test Counter:       4\n"), std::string::npos) << dry.output;
   EXPECT_EQ(dry.output.substr(dry.output.size() - crc_change.size()), crc_change);
   // The dry run prints the full report but leaves the EEPROM unwritten.
   EXPECT_EQ(eeprom_writes(device), 0U);

   // --identity is also accepted after the list name.
   const RunResult r = run_image(device, {"reseal", "system", "--identity"});
   EXPECT_EQ(r.status, 0) << r.errors;
   EXPECT_EQ(r.output, dry.output);
   // Only the CRC word changes: the damaged test counter 4 is kept, not restored.
   EXPECT_EQ(device.image(), EepromImage(damaged).seal(kListSystem).bytes);
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(device.run({"-r", "extsrn"}).output, "263456789012\n");
   EXPECT_EQ(device.run({"-r", "system"}).status, 0);
}

// The lists other than the identity need no option; a valid list is shown
// and not written; an erased list and an unknown name are refused.
TEST_F(DeviceReseal, WritesOnlyDamagedListsAndNeverErasedOnes)
{
   // Byte 258 is set without resealing, so only updatereqdf fails its CRC.
   const EepromImage unit = production_image().put_u8(258U, 1U);  // udreqdf set, checksum not
   SimulatedDevice device(unit);

   // ecuupdate is valid: it is shown, and the image check below shows it was not rewritten.
   const RunResult r = run_image(device, {"reseal", "updatereqdf", "ecuupdate"});
   EXPECT_EQ(r.status, 0) << r.errors;
   EXPECT_NE(r.output.find("List 'ecuupdate' (448..453):\n"), std::string::npos) << r.output;
   char change[40];
   (void)std::snprintf(change, sizeof(change), "updatereqdf.crc: 0x0000 -> 0x%04X\n",
                       EepromImage(unit).seal(kListReqDf).le16(256U));
   // Finds the newline before the final one, so this compares the output's last line alone.
   EXPECT_EQ(r.output.substr(r.output.rfind('\n', r.output.size() - 2U) + 1U), change);
   EXPECT_EQ(device.image(), EepromImage(unit).seal(kListReqDf).bytes);
   expect_run(device.run({"-r", "udreqdf"}), "1\n", 0);

   // Counted first, so the refusal can be shown to add no write.
   const size_t writes = eeprom_writes(device);
   const RunResult unknown = run_image(device, {"reseal", "nolist"});
   EXPECT_EQ(unknown.status, 2);
   EXPECT_EQ(unknown.errors, "zel_eep_image: nolist: unknown list\n");
   EXPECT_EQ(eeprom_writes(device), writes);

   // The served file is replaced while the device is stopped, so the restart serves an all-0xFF
   // image.
   device.stop();
   device.sandbox().dir.write("eeprom.bin", EepromImage(kEepromSize, 0xFFU).bytes);
   device.restart({});
   const RunResult erased = run_image(device, {"reseal", "ecuupdate"});
   EXPECT_EQ(erased.status, 2);
   EXPECT_EQ(erased.output, "");
   EXPECT_NE(erased.errors.find("ecuupdate: erased, nothing to reseal"), std::string::npos) << erased.errors;
   // The erased list is refused, and the image stays fully erased.
   EXPECT_EQ(device.image(), EepromImage(kEepromSize, 0xFFU).bytes);
}
}  // namespace
