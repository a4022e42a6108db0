// zel_eep_image on the EEPROM the tool's configuration names, here a plain
// file with the protection off: where it is, show and check without an
// image, and what a partial description keeps of the unit's lists.
#include <gtest/gtest.h>

#include "image_runner.h"

namespace
{
RunResult run_live(const Sandbox & box, const std::vector<std::string> & args, RunOptions options = {})
{
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return box.run(args, options);
}

TEST(ImageLive, WhereNamesTheConfiguredFiles)
{
   Sandbox box;
   const std::string eeprom = box.dir.path(kEepromFile) + "\n";
   const std::string lock = box.dir.path(kLockFile) + "\n";
   expect_run(run_live(box, {"where"}), eeprom + lock, 0);
   expect_run(run_live(box, {"where", "eeprom"}), eeprom, 0);
   expect_run(run_live(box, {"where", "lock"}), lock, 0);
   EXPECT_EQ(run_live(box, {"where", "eprom"}).status, 2);

   RunOptions elsewhere;
   elsewhere.environment = {"ZEL_EEP_CONF=" + box.dir.path("other.conf")};
   box.dir.write("other.conf", "eeprom_file = /dev/eeprom\nlock_file = /sys/lock\n");
   expect_run(run_live(box, {"where"}, elsewhere), "/dev/eeprom\n/sys/lock\n", 0);
   box.dir.write("other.conf", "eeprom_file = /dev/eeprom\n");
   EXPECT_EQ(run_live(box, {"where"}, elsewhere).status, 1);
}

TEST(ImageLive, ShowAndCheckWithoutAnImageReadTheConfiguredEeprom)
{
   Sandbox box;
   box.set_eeprom(production_image().break_crc(kListReqUsb));
   for (const std::vector<std::string> & args :
        {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"},
         std::vector<std::string>{"check"}})
   {
      std::vector<std::string> with_image = args;
      with_image.emplace_back(kEepromFile);
      const RunResult live = run_live(box, args);
      const RunResult file = run_live(box, with_image);
      EXPECT_EQ(live.output, file.output) << args[0];
      EXPECT_EQ(live.status, file.status) << args[0];
   }
}

// A list whose checksum is valid keeps every field the description does not
// name; a damaged one starts from the defaults; lists it does not name stay
// as they are.
TEST(ImageLive, PartialDescriptionKeepsValidListsAndDefaultsDamagedOnes)
{
   Sandbox box;
   box.set_lock("unlocked\n");
   box.set_eeprom(production_image().put_le16(450U, 0x0505U).break_crc(kListEcuUpdate));
   box.dir.write("partial.json", std::string("{\"updatestatus\": {\"image2status\": \"FLASHED\"},"
                                             " \"ecuupdate\": {\"ecuudcounter\": 9}}"));

   const RunResult r = run_live(box, {"write", "--description", "partial.json"});

   expect_run(r,
              "updatestatus.image2status: UPTODATE: flash data already up to date -> FLASHED: image flashed "
              "successfully\n"
              "ecuupdate.ecuudstatus: 1285 -> 0\n"
              "ecuupdate.ecuudcounter: 3 -> 9\n",
              0);
   const EepromImage expected = production_image()
                                   .put_le16(360U, 100U)
                                   .put_le16(450U, 0U)
                                   .put_le16(452U, 9U)
                                   .seal(kListUpdateStatus)
                                   .seal(kListEcuUpdate);
   EXPECT_TRUE(same_bytes(box.eeprom(), expected.bytes));
   EXPECT_EQ(box.lock(), "unlocked\n");
}

// A damaged list whose fields all match still gets written: its checksum
// is the change.
TEST(ImageLive, DamagedChecksumAloneIsAChange)
{
   Sandbox box;
   box.set_lock("unlocked\n");
   box.set_eeprom(production_image().break_crc(kListReqDf));
   box.dir.write("backup.bin", production_image().bytes);

   const RunResult r = run_live(box, {"write", "--image", "backup.bin"});

   EXPECT_EQ(r.status, 0) << r.errors;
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
   under_lock.prefix = {"flock", "-x", box.dir.path(kEepromFile)};

   const RunResult r = run_live(box, {"write", "udreqdf=1"}, under_lock);

   expect_run(r, "updatereqdf.udreqdf: 0 -> 1\n", 0);
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().put_u8(258U, 1U).seal(kListReqDf).bytes));
}
}  // namespace
