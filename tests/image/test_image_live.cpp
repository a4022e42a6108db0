// zel_eep_image on the EEPROM the tool's configuration names, here a plain
// file with the protection off: where it is, show and check without an
// image, and what a write changes of the unit's lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image_runner.h"

namespace
{
// Every live run goes through here. The program is forced to the image tool whatever the caller
// set, and options is taken by value, so the caller's RunOptions stays as it was.
RunResult run_live(const Sandbox & box, const std::vector<std::string> & args, RunOptions options = {})
{
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return box.run(args, options);
}

TEST(ImageLive, WhereNamesTheConfiguredFiles)
{
   Sandbox box;
   // Each configured path is printed on its own line, so a bare "where" gives the EEPROM line and
   // then the lock line.
   const std::string eeprom = box.dir.path(kEepromFile) + "\n";
   const std::string lock = box.dir.path(kLockFile) + "\n";
   expect_run(run_live(box, {"where"}), eeprom + lock, 0);
   expect_run(run_live(box, {"where", "eeprom"}), eeprom, 0);
   expect_run(run_live(box, {"where", "lock"}), lock, 0);
   // A name that is neither eeprom nor lock is a usage error with status 2, unlike the
   // configuration error below.
   EXPECT_EQ(run_live(box, {"where", "eprom"}).status, 2);

   RunOptions elsewhere;
   // ZEL_EEP_CONF in the child's environment replaces the sandbox's configuration with other.conf,
   // which is written just below and rewritten before the second run.
   elsewhere.environment = {"ZEL_EEP_CONF=" + box.dir.path("other.conf")};
   box.dir.write("other.conf", "eeprom_file = /dev/eeprom\nlock_file = /sys/lock\n");
   expect_run(run_live(box, {"where"}, elsewhere), "/dev/eeprom\n/sys/lock\n", 0);
   // A configuration without lock_file fails with status 1; only the status is checked here.
   box.dir.write("other.conf", "eeprom_file = /dev/eeprom\n");
   EXPECT_EQ(run_live(box, {"where"}, elsewhere).status, 1);
}

TEST(ImageLive, ShowAndCheckWithoutAnImageReadTheConfiguredEeprom)
{
   Sandbox box;
   // The broken checksum makes check report a failure, so the comparison below covers a failing
   // status and its output, not only a clean run.
   box.set_eeprom(production_image().break_crc(kListReqUsb));
   for (const std::vector<std::string> & args :
        {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"},
         std::vector<std::string>{"check"}})
   {
      std::vector<std::string> with_image = args;
      // The same command with the configured EEPROM's file named must give identical output and
      // the same status.
      with_image.emplace_back(kEepromFile);
      const RunResult live = run_live(box, args);
      const RunResult file = run_live(box, with_image);
      // Naming the command keeps the three loop passes apart in a failure message.
      EXPECT_EQ(live.output, file.output) << args[0];
      EXPECT_EQ(live.status, file.status) << args[0];
   }
}

// What a write may change: the fields it names. A description's stored
// checksum that does not match is refused whatever follows it; a list whose
// checksum is bad on the unit is written only when the write gives all its
// fields, and left alone when the write does not name it.
struct ChangeCase
{
   // Used as the generated test name and by PrintTo, so it must be unique and made only of
   // letters, digits and underscores.
   const char * name;
   // The EEPROM contents installed before the run.
   EepromImage unit;
   std::vector<std::string> args;
   // Expected exit status: 0 for a write or dry run that went through, 2 for each refusal in the
   // table.
   int status;
   const char * output;  // standard output, exactly; null: not checked
   const char * error;   // part of standard error; "" for none
   EepromImage after;    // the whole EEPROM afterwards
};

// gtest calls this to print a failing parameter; printing only the name keeps the images' bytes
// out of the message.
void PrintTo(const ChangeCase & c, std::ostream * os)
{
   *os << c.name;
}

using ImageLiveChanges = testing::TestWithParam<ChangeCase>;

TEST_P(ImageLiveChanges, OnlyNamedFieldsChange)
{
   const ChangeCase & c = GetParam();
   Sandbox box;
   // The lock file reads unlocked, so refusals come from the checks under test and not from the
   // lock.
   box.set_lock("unlocked\n");
   box.set_eeprom(c.unit);
   // Every case gets the same input files, whichever of them its arguments name. stale.json stores
   // a checksum of 1 for ecuupdate, which does not match.
   box.dir.write("stale.json", std::string(R"({"ecuupdate": {"ecuudstatus": 7, "crc": {"stored": 1}}})"));
   // As "show --json" of the unit gives it, one field edited: the stored
   // checksum no longer matches.
   box.dir.write("unit.json", std::string(R"({"system": {"teststate": 2, "crc": {"stored": )") +
                                 std::to_string(production_image().crc_of(kListSystem)) + "}}}");
   // partial.json gives only one of ecuupdate's two fields and whole.json gives both. A damaged
   // ecuupdate is written only when both are given.
   box.dir.write("partial.json", std::string(R"({"ecuupdate": {"ecuudcounter": 9}})"));
   box.dir.write("whole.json", std::string(R"({"ecuupdate": {"ecuudstatus": 1, "ecuudcounter": 9}})"));
   // other.json names only updatestatus, so ecuupdate takes no part in that write.
   box.dir.write("other.json", std::string(R"({"updatestatus": {"image2status": "FLASHED"}})"));
   // The production image as a file, for the --image cases.
   box.dir.write("backup.bin", production_image().bytes);

   const RunResult r = run_live(box, c.args);

   EXPECT_EQ(r.status, c.status) << r.errors;
   // A null output belongs to the fresh dry run, whose listing is not pinned down here.
   if (c.output != nullptr)
   {
      EXPECT_EQ(r.output, c.output);
   }
   // An empty expected error means standard error must be empty; otherwise it only has to contain
   // the text.
   if (c.error[0] == '\0')
   {
      EXPECT_EQ(r.errors, "");
   }
   else
   {
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
   }
   // Checked in every case: a refused write must leave the unit exactly as it was, and an accepted
   // one may change only the named fields and their lists' checksums.
   EXPECT_TRUE(same_bytes(box.eeprom(), c.after.bytes));
}

// Sets ecuupdate's ecuudstatus to 0x0505, which is 1285 as the change lines print it, and breaks
// the list's checksum. ecuudcounter at 452 keeps its production value 3.
EepromImage damaged_ecu_update()
{
   return production_image().put_le16(450U, 0x0505U).break_crc(kListEcuUpdate);
}

const std::string kProduction = source_file("image/examples/production.json");

const char * const kDamagedEcuUpdate = "ecuupdate: checksum invalid on the unit (an interrupted write or damage), and "
                                       "this write does not give all its fields; nothing written";

// Offsets in the expected images follow the printed changes. ecuudcounter is little-endian at 452,
// so 0x07 at 453 gives 0x0703 = 1795 before it returns to 3. numentries sits at 58, so 0x01 at 59
// turns 41 into 297. 29.02.2028 is stored as 0x29 0x02 0x28 at 88 to 90. udreqdf is byte 258 and
// numimages byte 323. image2status is 16 bits at 360, where 100 is FLASHED. Each changed list is
// sealed again.
const ChangeCase kChangeCases[] = {
   {"StaleChecksumAlone",
    production_image(),
    {"write", "--description", "stale.json"},
    2,
    "",
    "stale.json: ecuupdate.crc.stored: does not match the list, not written",
    production_image()},
   {"StaleChecksumWithAssignment",
    production_image(),
    {"write", "--description", "stale.json", "ecuudcounter=9"},
    2,
    "",
    "stale.json: ecuupdate.crc.stored: does not match the list, not written",
    production_image()},
   {"StaleIdentityChecksumWithAssignment",
    production_image(),
    {"write", "--identity", "--description", "unit.json", "system.intsrn=IS777"},
    2,
    "",
    "unit.json: system.crc.stored: does not match the list, not written",
    production_image()},
   {"DamagedListPartlyDescribed",
    damaged_ecu_update(),
    {"write", "--description", "partial.json"},
    2,
    "",
    kDamagedEcuUpdate,
    damaged_ecu_update()},
   {"DamagedListPartlyAssigned",
    damaged_ecu_update(),
    {"write", "udreqdf=1", "ecuudcounter=9"},
    2,
    "",
    kDamagedEcuUpdate,
    damaged_ecu_update()},
   {"DamagedListWhollyDescribed",
    damaged_ecu_update(),
    {"write", "--description", "whole.json"},
    0,
    "ecuupdate.ecuudstatus: 1285 -> 1\necuupdate.ecuudcounter: 3 -> 9\n",
    "",
    production_image().put_le16(450U, 1U).put_le16(452U, 9U).seal(kListEcuUpdate)},
   {"DamagedListWhollyAssigned",
    damaged_ecu_update(),
    {"write", "--description", "partial.json", "ecuudstatus=1"},
    0,
    "ecuupdate.ecuudstatus: 1285 -> 1\necuupdate.ecuudcounter: 3 -> 9\n",
    "",
    production_image().put_le16(450U, 1U).put_le16(452U, 9U).seal(kListEcuUpdate)},
   {"DamagedListNotNamedStays",
    damaged_ecu_update(),
    {"write", "--description", "other.json", "udreqdf=1"},
    0,
    "updatereqdf.udreqdf: 0 -> 1\n"
    "updatestatus.image2status: UPTODATE: flash data already up to date -> FLASHED: image flashed successfully\n",
    "",
    damaged_ecu_update().put_u8(258U, 1U).put_le16(360U, 100U).seal(kListReqDf).seal(kListUpdateStatus)},
   {"ErasedIdentityPartlyAssigned",
    EepromImage(kEepromSize, 0xFFU),
    {"write", "--identity", "intsrn=IS777"},
    2,
    "",
    "system: erased on the unit, and this write does not give all its fields; nothing written",
    EepromImage(kEepromSize, 0xFFU)},
   // Production forgetting --fresh on an erased unit: the description and
   // the assignments give SYSTEM whole, TABLE_IDENT would stay erased.
   {"ErasedIdentityHalfProgrammed",
    EepromImage(kEepromSize, 0xFFU),
    {"write", "--identity", "--description", kProduction, "extsrn=129876543210", "productiondate=13.12.2026"},
    2,
    "",
    "table_ident: erased, and this write of the unit's identity leaves it so; nothing written",
    EepromImage(kEepromSize, 0xFFU)},
   {"ErasedIdentityProgrammedFresh",
    EepromImage(kEepromSize, 0xFFU),
    {"write", "--fresh", "--dry-run", "--description", kProduction, "extsrn=129876543210", "productiondate=13.12.2026"},
    0,
    nullptr,
    "",
    EepromImage(kEepromSize, 0xFFU)},
   // Production's data checked as the lists define it.
   {"ProductionDateThatIsNoDay",
    EepromImage(kEepromSize, 0xFFU),
    {"write", "--fresh", "--description", kProduction, "extsrn=129876543210", "productiondate=31.02.2026"},
    2,
    "",
    "productiondate: 31.02.2026 is not a date (DD.MM.20YY)",
    EepromImage(kEepromSize, 0xFFU)},
   {"SerialWithALetter",
    EepromImage(kEepromSize, 0xFFU),
    {"write", "--fresh", "--description", kProduction, "system.extsrn=12345678901A", "productiondate=13.12.2026"},
    2,
    "",
    "system.extsrn: character 'A' is not a digit 0 to 9",
    EepromImage(kEepromSize, 0xFFU)},
   {"LeapDay",
    production_image(),
    {"write", "--identity", "productiondate=29.02.2028"},
    0,
    "system.productiondate: 05.11.2012 -> 29.02.2028\n",
    "",
    production_image().put_u8(88U, 0x29U).put_u8(89U, 0x02U).put_u8(90U, 0x28U).seal(kListSystem)},
   {"ImageOverAListDamagedInItsLastByte",
    production_image().put_u8(453U, 0x07U),
    {"write", "--image", "backup.bin"},
    0,
    "ecuupdate.ecuudcounter: 1795 -> 3\n",
    "",
    production_image()},
   {"ImageOverAValidListDifferingInItsLastByte",
    production_image().put_u8(453U, 0x07U).seal(kListEcuUpdate),
    {"write", "--image", "backup.bin"},
    0,
    "ecuupdate.ecuudcounter: 1795 -> 3\n",
    "",
    production_image()},
   {"ImageOverAnIdentityDifferingInItsLastByte",
    production_image().put_u8(59U, 0x01U).seal(kListTableIdent),
    {"write", "--identity", "--image", "backup.bin"},
    0,
    "table_ident.numentries: 297 -> 41\n",
    "",
    production_image()},
   {"NumberOfImagesBeyondTheSlots",
    production_image(),
    {"write", "numimages=6"},
    2,
    "",
    "updatestatus.numimages: at most 5, the list's image slots; nothing written",
    production_image()},
   {"NumberOfImagesFillingTheSlots",
    production_image(),
    {"write", "numimages=5"},
    0,
    "updatestatus.numimages: 2 -> 5\n",
    "",
    production_image().put_u8(323U, 5U).seal(kListUpdateStatus)},
   {"OptionAfterAssignment",
    production_image(),
    {"write", "image2status=102", "--dry-run"},
    0,
    "updatestatus.image2status: UPTODATE: flash data already up to date -> IMG_CRC_ERR: CRC error in image\n",
    "",
    production_image()},
   {"OptionsEnd",
    production_image(),
    {"write", "--", "udreqdf=1"},
    0,
    "updatereqdf.udreqdf: 0 -> 1\n",
    "",
    production_image().put_u8(258U, 1U).seal(kListReqDf)},
   {"NothingAfterOptionsEnd",
    production_image(),
    {"write", "--"},
    2,
    "",
    "wrong number of arguments",
    production_image()},
};

// The empty first argument leaves off the instance prefix, and each test is named by its case's
// name field.
INSTANTIATE_TEST_SUITE_P(, ImageLiveChanges, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase> & info) { return info.param.name; });

// A lock file the caller may not open: both programs name it with the
// system's reason, not the configuration's, and write nothing.
TEST(ImageLive, LockFileTheCallerMayNotOpenNamesTheReason)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   // The directory and the EEPROM stay open to another user, but the lock file at 0600 is not. The
   // first thing the as_nobody() runs fail at is therefore opening the lock.
   ASSERT_EQ(chmod(box.dir.path().c_str(), 0755), 0);
   ASSERT_EQ(chmod(box.dir.path(kEepromFile).c_str(), 0666), 0);
   ASSERT_EQ(chmod(box.dir.path(kLockFile).c_str(), 0600), 0);
   // Both tools give the system's reason, Permission denied, after the lock file's path.
   const std::string refused = "could not open lock file " + box.dir.path(kLockFile) + ": Permission denied\n";
   struct Row
   {
      const char * program;
      RunResult result;
      std::string output;
      std::string errors;
   };
   // zel_eep writes its errors to standard output with an "error: " prefix, and zel_eep_image
   // writes them to standard error under its own name. Both exit with 1.
   const Row rows[] = {
      {"zel_eep", box.run({"-w", "udreqdf", "1"}, as_nobody()),
       "error: " + refused + "error: could not write desired entry: configuration error\n", ""},
      {"zel_eep_image", run_live(box, {"write", "udreqdf=1"}, as_nobody()), "",
       "zel_eep_image: " + refused + "zel_eep_image: " + box.dir.path(kEepromFile) +
          ": the lock file cannot be used; nothing written\n"},
   };
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.program);
      EXPECT_EQ(row.result.status, 1);
      EXPECT_EQ(row.result.output, row.output);
      EXPECT_EQ(row.result.errors, row.errors);
   }
   // Neither the EEPROM nor the lock file's content may change when the lock cannot be opened.
   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EXPECT_EQ(box.lock(), "locked\n");
}

// reseal writes only a list whose checksum is bad: a valid identity list
// is shown and left as it is without --identity, a damaged one is refused
// without it.
TEST(ImageLive, ResealNeedsIdentityOnlyWhereItWouldWrite)
{
   struct Row
   {
      const char * name;
      EepromImage unit;
      std::vector<std::string> args;
      int status;
      const char * error;
   };
   // Only the damaged rows would write, so only they need --identity. A dry run is refused the
   // same way, with nothing shown.
   const Row rows[] = {
      {"ValidDryRun", production_image(), {"reseal", "--dry-run", "system"}, 0, ""},
      {"Valid", production_image(), {"reseal", "system", "table_ident"}, 0, ""},
      {"DamagedDryRun",
       production_image().break_crc(kListSystem),
       {"reseal", "--dry-run", "system"},
       2,
       "zel_eep_image: system: the unit's identity; resealed only with --identity, nothing written\n"},
      {"Damaged",
       production_image().break_crc(kListTableIdent),
       {"reseal", "system", "table_ident"},
       2,
       "zel_eep_image: table_ident: the unit's identity; resealed only with --identity, nothing written\n"},
   };
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.name);
      Sandbox box;
      box.set_lock("unlocked\n");
      box.set_eeprom(row.unit);
      const RunResult r = run_live(box, row.args);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.errors, row.error);
      if (row.status == 0)
      {
         // A valid list is shown from its heading, 60..219 for system. No ".crc: " change line
         // appears, since nothing is resealed.
         EXPECT_EQ(r.output.rfind("List 'system' (60..219):\n", 0U), 0U) << r.output;
         EXPECT_EQ(r.output.find(".crc: "), std::string::npos) << r.output;
      }
      else
      {
         EXPECT_EQ(r.output, "");
      }
      // The bytes stay the same in every row: the valid lists need no reseal, and the damaged ones
      // are refused.
      EXPECT_TRUE(same_bytes(box.eeprom(), row.unit.bytes));
   }
}

// An erased chip's lists are told from valid ones, also where the checksum
// matches (0x0000 over zeros); the update lists' defaults are zeros.
TEST(ImageLive, CheckAndShowTellErasedListsFromValidOnes)
{
   struct Row
   {
      uint8_t fill;
      std::vector<const char *> states;  // check's word per list
   };
   // With 0xFF all seven lists are erased. With 0x00 only the first two are; the other five count
   // as ok, because zeros are their defaults and 0x0000 matches as their checksum. check exits
   // with 1 either way.
   const Row rows[] = {
      {0xFFU, {"ERASED", "ERASED", "ERASED", "ERASED", "ERASED", "ERASED", "ERASED"}},
      {0x00U, {"ERASED", "ERASED", "ok", "ok", "ok", "ok", "ok"}},
   };
   Sandbox box;
   for (const Row & row : rows)
   {
      SCOPED_TRACE(static_cast<int>(row.fill));
      box.dir.write("blank.bin", EepromImage(kEepromSize, row.fill).bytes);
      const RunResult check = run_live(box, {"check", "blank.bin"});
      EXPECT_EQ(check.status, 1);
      // Offset where the current line starts; each state word begins 40 characters into its line
      // and runs to the line's end.
      size_t line = 0U;
      for (const char * const state : row.states)
      {
         const size_t end = check.output.find('\n', line);
         ASSERT_NE(end, std::string::npos) << check.output;
         EXPECT_EQ(check.output.substr(line + 40U, end - line - 40U), state) << check.output;
         line = end + 1U;
      }
      const RunResult show = run_live(box, {"show", "blank.bin"});
      // Even for a blank chip, show prints the system list with its CRC and marks it ERASED before
      // the first field.
      EXPECT_NE(show.output.find("List 'system' (60..219):\n  CRC:                0x"), std::string::npos);
      EXPECT_NE(show.output.find(", ERASED)\n  Ext. Serial No:"), std::string::npos) << show.output;
      const RunResult json = run_live(box, {"show", "--json", "blank.bin"});
      EXPECT_NE(json.output.find("\"valid\": false,\n      \"erased\": true\n"), std::string::npos) << json.output;
      // The description show gives is one create takes.
      box.dir.write("blank.json", json.output);
      expect_run(run_live(box, {"create", "blank.json", "copy.bin"}), "", 0);
   }
   // A serial of all zeros makes a valid description, but check flags the result as not production
   // data and exits with 1.
   box.dir.write("unset.json", std::string(R"({"system": {"extsrn": "000000000000"}})"));
   expect_run(run_live(box, {"create", "unset.json", "unset.bin"}), "", 0);
   const RunResult unset = run_live(box, {"check", "unset.bin"});
   EXPECT_EQ(unset.status, 1);
   EXPECT_NE(unset.output.find("  NOT PRODUCTION DATA\n"), std::string::npos) << unset.output;
   // A changed value at offset 54 of table_ident, resealed so its checksum is valid, still makes
   // check report the list as not production data.
   box.set_eeprom(production_image().put_le16(54U, 0x1021U).seal(kListTableIdent));
   const RunResult foreign = run_live(box, {"check", kEepromFile});
   EXPECT_EQ(foreign.status, 1);
   // The padded list name fills the first 14 characters and the state starts at column 40, so the
   // two pieces join into one expected line.
   EXPECT_EQ(foreign.output.substr(0U, 14U) + foreign.output.substr(40U, 20U), "table_ident   NOT PRODUCTION DATA\n")
      << foreign.output;
}

// A damaged list whose fields all match still gets written: its checksum
// is the change.
TEST(ImageLive, DamagedChecksumAloneIsAChange)
{
   Sandbox box;
   box.set_lock("unlocked\n");
   // Every field of updatereqdf matches backup.bin; only its stored checksum differs.
   box.set_eeprom(production_image().break_crc(kListReqDf));
   box.dir.write("backup.bin", production_image().bytes);

   const RunResult r = run_live(box, {"write", "--image", "backup.bin"});

   EXPECT_EQ(r.status, 0) << r.errors;
   // The checksum itself is reported as the change, so the list is written and the unit ends
   // identical to production.
   EXPECT_EQ(r.output.rfind("updatereqdf.crc: 0x", 0U), 0U) << r.output;
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
}

// A script that holds the EEPROM's lock for a read-modify-write of its own
// runs the write under it, as it runs the tool; without the lock held the
// write is the same.
TEST(ImageLive, WriteRunsUnderTheCallersLock)
{
   Sandbox box;
   box.set_lock("unlocked\n");
   box.set_eeprom(production_image());
   RunOptions under_lock;
   // flock -x holds an exclusive lock on the EEPROM file and runs the tool inside it, so the write
   // must go through while the caller holds that lock.
   under_lock.prefix = {"flock", "-x", box.dir.path(kEepromFile)};

   const RunResult r = run_live(box, {"write", "udreqdf=1"}, under_lock);

   expect_run(r, "updatereqdf.udreqdf: 0 -> 1\n", 0);
   // The write sets udreqdf, byte 258, and reseals updatereqdf, just as it would without the
   // caller's lock.
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().put_u8(258U, 1U).seal(kListReqDf).bytes));
}
}  // namespace
