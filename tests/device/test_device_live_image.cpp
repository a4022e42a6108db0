// zel_eep_image writing the controller's EEPROM: an erased unit programmed
// in one call, a backup restored, the identity guarded, what a reader sees
// during a write, and what a device fault, a power cut or a kill leaves
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "simulated_device.h"

namespace
{
const std::string kSample = std::string(ZEL_SOURCE_DIR) + "/image/examples/sample.json";

RunOptions image_tool()
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return options;
}

RunResult run_image(const SimulatedDevice & device, const std::vector<std::string> & args)
{
   return device.sandbox().run(args, image_tool());
}

std::vector<uint8_t> list_in(const std::vector<uint8_t> & bytes, uint32_t list)
{
   return std::vector<uint8_t>(bytes.begin() + kLists[list].crc, bytes.begin() + kLists[list].end);
}

bool crc_is_valid(const std::vector<uint8_t> & list)
{
   const uint16_t stored = static_cast<uint16_t>(list[0] | (list[1] << 8U));
   return stored == reference_crc(list.data() + 2, list.size() - 2U);
}

// Every list of the device as in the expected image (bytes between the
// lists are not written).
void expect_lists(const SimulatedDevice & device, const EepromImage & expected)
{
   const std::vector<uint8_t> bytes = device.image();
   for (uint32_t list = kListTableIdent; list <= kListEcuUpdate; ++list)
   {
      EXPECT_TRUE(same_bytes(list_in(bytes, list), list_in(expected.bytes, list))) << kLists[list].name;
   }
}

const std::string kTemplate = std::string(ZEL_SOURCE_DIR) + "/image/examples/production.json";

const std::vector<std::string> kProgram = {
   "write",       "--fresh", "--description", kTemplate, "system.extsrn=129876543210", "productiondate=13.12.2026",
   "intsrn=IS777"};

// ---------------------------------------------------------------------------
// Production: an erased unit, all 0xFF or all 0x00, named erased by check
// and refused by a write that keeps what the unit holds, then programmed
// from the template in one call with one lift of the protection; every list
// valid with the data set's identity; the tool reads every entry; the same
// call again writes nothing, and a dry run writes nothing either.

struct ErasedCase
{
   const char * name;
   uint8_t fill;
   std::vector<const char *> erased;  // lists check names erased
};

void PrintTo(const ErasedCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveProduction = DeviceTestWithParam<ErasedCase>;

TEST_P(DeviceLiveProduction, ProgramsAnErasedUnitInOneHandshake)
{
   const ErasedCase & c = GetParam();
   const EepromImage blank(kEepromSize, c.fill);
   SimulatedDevice device(blank);

   const RunResult before = run_image(device, {"check"});
   EXPECT_EQ(before.status, 1);
   EXPECT_EQ(before.output.find(" ok\n") == std::string::npos, c.erased.size() == 7U) << before.output;
   for (const char * const list : c.erased)
   {
      const size_t line = before.output.find(std::string(list) + " ");
      ASSERT_NE(line, std::string::npos) << list;
      EXPECT_EQ(before.output.substr(line, before.output.find('\n', line) - line).substr(40U), "ERASED") << list;
   }
   const RunResult kept = run_image(
      device, {"write", "--identity", "--description", kSample, "system.extsrn=129876543210", "intsrn=IS777"});
   EXPECT_EQ(kept.status, 2);
   EXPECT_NE(kept.errors.find(": erased on the unit, and this write does not give all its fields"), std::string::npos)
      << kept.errors;

   std::vector<std::string> dry_run = kProgram;
   dry_run.insert(dry_run.begin() + 1, "--dry-run");
   const RunResult dry = run_image(device, dry_run);
   EXPECT_EQ(dry.status, 0) << dry.errors;
   EXPECT_NE(dry.output.find("table_ident.dataversion: "), std::string::npos) << dry.output;
   EXPECT_NE(dry.output.find("system.extsrn: "), std::string::npos) << dry.output;
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_TRUE(same_bytes(device.image(), blank.bytes));

   const RunResult r = run_image(device, kProgram);
   EXPECT_EQ(r.status, 0) << r.errors;
   EXPECT_EQ(r.output, dry.output) << "a write reports what a dry run shows";
   EXPECT_EQ(r.errors, "");
   expect_lists(device, programmed_unit());
   const std::vector<std::string> log = device.log_lines();
   EXPECT_EQ(count_lines(log, "lock write vmkd"), 1U);
   EXPECT_EQ(count_lines(log, "lock write lock"), 1U);
   EXPECT_EQ(device.lock(), "locked\n");
   const RunResult after = run_image(device, {"check"});
   EXPECT_EQ(after.status, 0) << after.output;

   const std::pair<const char *, const char *> reads[] = {
      {"extsrn", "129876543210\n"}, {"intsrn", "IS777\n"},   {"variant", "1234567\n"},
      {"udreqdf", "0\n"},           {"udrequsb", "0\n"},     {"udreqtftp", "0\n"},
      {"ecuudstatus", "0\n"},       {"ecuudcounter", "0\n"}, {"udstatglob", "NONE\t0\tUNKNOWN\n"},
   };
   for (const auto & [entry, output] : reads)
   {
      expect_run(device.run({"-r", entry}), output, 0);
   }
   expect_run(device.run({"-f", "all"}),
              "List \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n", 0);

   const size_t lines_before = device.log_lines().size();
   const RunResult again = run_image(device, kProgram);
   EXPECT_EQ(again.status, 0) << again.errors;
   EXPECT_EQ(again.output, "");
   const std::vector<std::string> all = device.log_lines();
   const std::vector<std::string> later(all.begin() + static_cast<std::ptrdiff_t>(lines_before), all.end());
   EXPECT_EQ(count_lines(later, "eeprom write") + count_lines(later, "lock write"), 0U) << "wrote again";
}

const ErasedCase kErasedCases[] = {
   {"AllFF",
    0xFFU,
    {"table_ident", "system", "updaterequsb", "updatereqdf", "updatereqtftp", "updatestatus", "ecuupdate"}},
   {"AllZero", 0x00U, {"table_ident", "system"}},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveProduction, testing::ValuesIn(kErasedCases),
                         [](const testing::TestParamInfo<ErasedCase> & info) { return info.param.name; });

using DeviceLiveImage = DeviceTest;

// A fresh start lays down the data set's identity: a TABLE_IDENT of another
// is refused, nothing written.
TEST_F(DeviceLiveImage, FreshStartKeepsTheDataSetsIdentity)
{
   SimulatedDevice device(production_image());
   const RunResult r = run_image(device, {"write", "--fresh", "--description", kTemplate, "numentries=40"});
   EXPECT_EQ(r.status, 2);
   EXPECT_EQ(r.errors, "zel_eep_image: table_ident: --fresh lays down the data set's identity; nothing written\n");
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(run_image(device, {"write", "--fresh", "--image", "x.bin"}).status, 2);
}

// The tool writing in a loop beside live writes of the same list: both take
// the same exclusive lock, so no update of either is lost and no list is
// left torn.
TEST_F(DeviceLiveImage, ToolWritesBesideLiveWritesLoseNothing)
{
   SimulatedDevice device(production_image(), {"--delay-ms", "1"});
   const int rounds = kSampleLongRuns ? 4 : 12;
   RunOptions loop;
   loop.prefix = {"sh", "-c",
                  "i=1; while [ $i -le " + std::to_string(rounds) +
                     " ]; do \"$@\" -w ecuudcounter $i || exit 1; i=$((i + 1)); done",
                  "sh"};
   ToolProcess tool = device.sandbox().start({}, loop);

   for (int round = 1; round <= rounds; ++round)
   {
      const std::string value = std::to_string(round);
      const RunResult r = run_image(device, {"write", "ecuudstatus=" + value, "udreqdf=" + value});
      EXPECT_EQ(r.status, 0) << r.errors;
   }
   expect_run(tool.wait(), "", 0);

   const std::string last = std::to_string(rounds) + "\n";
   expect_run(device.run({"-r", "ecuudcounter"}), last, 0);
   expect_run(device.run({"-r", "ecuudstatus"}), last, 0);
   expect_run(device.run({"-r", "udreqdf"}), last, 0);
   EXPECT_EQ(device.lock(), "locked\n");
}

// The updater records its results in one call: one handshake, the lists
// that change and nothing else.
TEST_F(DeviceLiveImage, RecordsUpdateResultsInOneCall)
{
   SimulatedDevice device(production_image());

   const RunResult r =
      run_image(device, {"write", "udreqdf=1", "image2status=FLASHED", "globalstatus=FLASHED", "ecuudcounter=4"});

   EXPECT_EQ(r.status, 0) << r.errors;
   EXPECT_EQ(r.output, "updatereqdf.udreqdf: 0 -> 1\n"
                       "updatestatus.image2status: UPTODATE: flash data already up to date -> FLASHED: image "
                       "flashed successfully\n"
                       "ecuupdate.ecuudcounter: 3 -> 4\n");
   expect_lists(device, production_image()
                           .put_u8(258U, 1U)
                           .put_le16(360U, 100U)
                           .put_le16(452U, 4U)
                           .seal(kListReqDf)
                           .seal(kListUpdateStatus)
                           .seal(kListEcuUpdate));
   const std::vector<std::string> log = device.log_lines();
   EXPECT_EQ(count_lines(log, "lock write vmkd"), 1U);
   EXPECT_EQ(count_lines(log, "lock write lock"), 1U);
   // Lists that stay as they are are not written.
   EXPECT_EQ(writes_outside(log, {{256U, 259U}, {320U, 416U}, {448U, UINT32_MAX}}), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Input that cannot be written leaves the device alone: no EEPROM write and
// no lock word, status 2.

struct RefusedCase
{
   const char * name;
   std::vector<std::string> args;
   const char * error;  // part of the message
};

void PrintTo(const RefusedCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveRefused = DeviceTestWithParam<RefusedCase>;

TEST_P(DeviceLiveRefused, NothingWrittenAndProtectionNeverLifted)
{
   const RefusedCase & c = GetParam();
   SimulatedDevice device(production_image());
   device.sandbox().dir.write("bad.json", std::string("{\"system\": {\"teststate\": 2,}}"));
   device.sandbox().dir.write("damaged.bin", production_image().break_crc(kListEcuUpdate).bytes);
   device.sandbox().dir.write("crc.json", std::string("{\"ecuupdate\": {\"crc\": {\"stored\": 1}}}"));

   const RunResult r = run_image(device, c.args);

   EXPECT_EQ(r.status, 2) << r.errors;
   EXPECT_EQ(r.output, "");
   EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write"), 0U);
   EXPECT_EQ(count_lines(device.log_lines(), "lock write"), 0U);
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));
}

const RefusedCase kRefusedCases[] = {
   {"IdentityWithoutOption",
    {"write", "udreqdf=1", "system.extsrn=129876543210", "intsrn=X"},
    "system.extsrn, system.intsrn: the unit's identity"},
   {"TableIdentWithoutOption", {"write", "numentries=40"}, "table_ident.numentries: the unit's identity"},
   {"UnknownField", {"write", "udreqdf=1", "nosuchfield=1"}, "nosuchfield: unknown field"},
   {"OutOfRange", {"write", "udreqdf=256"}, "udreqdf:"},
   {"NotAnAssignment", {"write", "udreqdf"}, "needs FIELD=VALUE"},
   {"MissingSource", {"write", "--description", "missing.json"}, "missing.json: No such file or directory"},
   {"MissingImage", {"write", "--image", "missing.bin"}, "missing.bin: No such file or directory"},
   {"MalformedDescription", {"write", "--identity", "--description", "bad.json"}, "bad.json: byte"},
   {"DamagedImageList", {"write", "--identity", "--image", "damaged.bin"}, "ecuupdate: checksum invalid"},
   {"ChecksumGivenWrong", {"write", "--description", "crc.json"}, "ecuupdate.crc.stored: does not match"},
   {"TwoSources", {"write", "--image", "damaged.bin", "--description", "bad.json"}, "more than one source"},
   {"NothingToWrite", {"write", "--identity"}, "wrong number of arguments"},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Service: a backup taken with read, the unit's content destroyed, the
// backup written back: every list as it was.

TEST_F(DeviceLiveImage, RestoresABackupByteForByte)
{
   SimulatedDevice device(production_image());
   const RunResult backup = run_image(device, {"read", "backup.bin"});
   ASSERT_EQ(backup.status, 0) << backup.errors;
   EXPECT_EQ(device.sandbox().dir.read_bytes("backup.bin"), production_image().bytes);

   device.stop();
   device.sandbox().dir.write("eeprom.bin", EepromImage(kEepromSize, 0x5AU).bytes);
   device.restart({});

   const RunResult restore = run_image(device, {"write", "--identity", "--image", "backup.bin"});
   EXPECT_EQ(restore.status, 0) << restore.errors;
   expect_lists(device, production_image());
   EXPECT_EQ(count_lines(device.log_lines(), "lock write vmkd"), 1U);
   const RunResult check = run_image(device, {"check"});
   EXPECT_EQ(check.status, 0) << check.output;
   EXPECT_EQ(check.output, run_image(device, {"check", "backup.bin"}).output);
}

// ---------------------------------------------------------------------------
// A device that does not take the write: status 1, the protection restored,
// nothing reported as written.

struct FaultCase
{
   const char * name;
   std::vector<std::string> options;
   const char * error;
};

void PrintTo(const FaultCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveFault = DeviceTestWithParam<FaultCase>;

TEST_P(DeviceLiveFault, ReportsTheFailureAndRestoresTheProtection)
{
   const FaultCase & c = GetParam();
   SimulatedDevice device(production_image(), c.options);

   const RunResult r = run_image(device, {"write", "udreqdf=1", "ecuudcounter=9"});

   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.errors, "zel_eep_image: " + device.eeprom_path() + ": " + c.error + "\n");
   EXPECT_TRUE(same_bytes(device.image(), production_image().bytes));
   EXPECT_EQ(device.lock(), "locked\n");
}

const FaultCase kFaultCases[] = {
   {"StuckProtectionDrops", {"--stuck-wp"}, "updatereqdf read back differs from what was written"},
   {"StuckProtectionRefuses",
    {"--stuck-wp", "--wp", "refuse"},
    "writing updatereqdf at address 258: Read-only file system"},
   {"TransferFails", {"--fail-write", "1"}, "writing updatereqdf at address 258: Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase> & info) { return info.param.name; });

// Two lists in one lift, the second's last transfer acknowledged by the bus
// and lost: only the read-back finds it.
TEST_F(DeviceLiveImage, LostTransferOfALaterListFailsTheWrite)
{
   const std::vector<std::string> write = {"write", "udreqdf=5", "ecuudcounter=9"};
   size_t last_write = 0U;
   {
      SimulatedDevice probe(production_image());
      ASSERT_EQ(run_image(probe, write).status, 0);
      last_write = count_lines(probe.log_lines(), "eeprom write");
      const std::vector<std::string> lines = probe.log_lines();
      const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                     [](const std::string & line) { return line.rfind("eeprom write", 0U) == 0U; });
      ASSERT_NE(last, lines.rend());
      const uint32_t offset = static_cast<uint32_t>(std::stoul(last->substr(13U)));
      ASSERT_GE(offset, kLists[kListEcuUpdate].crc) << *last;
   }
   SimulatedDevice device(production_image(), {"--drop-write", std::to_string(last_write)});

   const RunResult r = run_image(device, write);

   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.output, "");
   EXPECT_EQ(r.errors,
             "zel_eep_image: " + device.eeprom_path() + ": ecuupdate read back differs from what was written\n");
   EXPECT_EQ(count_lines(device.log_lines(), "eeprom write " + std::to_string(kLists[kListEcuUpdate].crc)), 1U);
   EXPECT_EQ(device.lock(), "locked\n");
}

// A backup, or a look at the device, taken while a write of either program
// is under way on a slow bus holds every list whole: as before the write or
// as after it.
struct ConcurrentCase
{
   const char * name;
   std::vector<std::string> reader;  // zel_eep_image's arguments
};

void PrintTo(const ConcurrentCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveReader = DeviceTestWithParam<ConcurrentCase>;

TEST_P(DeviceLiveReader, NeverSeesAHalfWrittenList)
{
   const ConcurrentCase & c = GetParam();
   SimulatedDevice device(production_image(), {"--delay-ms", "15"});
   const int tries = kSampleLongRuns ? 4 : 10;
   for (int attempt = 0; attempt < tries; ++attempt)
   {
      SCOPED_TRACE("try " + std::to_string(attempt));
      const bool image_writer = (attempt % 2) == 0;
      const std::string value = std::to_string(attempt + 1);
      const std::vector<uint8_t> before = device.image();
      const size_t writes_before = count_lines(device.log_lines(), "eeprom write");
      ToolProcess writer =
         image_writer ? device.sandbox().start({"write", "ecuudcounter=" + value, "udreqdf=" + value}, image_tool())
                      : device.sandbox().start({"-w", "ecuudcounter", value});
      // Start the reader after a varying number of the writer's transfers,
      // so that it lands between a list's data and its checksum.
      const size_t wait_for = writes_before + 1U + static_cast<size_t>(attempt / 2 % 3);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((count_lines(device.log_lines(), "eeprom write") < wait_for) &&
             (std::chrono::steady_clock::now() < deadline))
      {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const RunResult reader = run_image(device, c.reader);
      const RunResult written = writer.wait();
      ASSERT_EQ(written.status, 0) << written.output << written.errors;
      EXPECT_EQ(reader.status, 0) << reader.output << reader.errors;
      const std::vector<uint8_t> after = device.image();
      ASSERT_FALSE(same_bytes(before, after));
      if (c.reader[0] == std::string("read"))
      {
         const RunResult check = run_image(device, {"check", "backup.bin"});
         EXPECT_EQ(check.status, 0) << check.output << check.errors;
         const std::vector<uint8_t> backup = device.sandbox().dir.read_bytes("backup.bin");
         for (uint32_t list = kListTableIdent; list <= kListEcuUpdate; ++list)
         {
            const std::vector<uint8_t> bytes = list_in(backup, list);
            EXPECT_TRUE((bytes == list_in(before, list)) || (bytes == list_in(after, list))) << kLists[list].name;
         }
      }
   }
}

const ConcurrentCase kReaderCases[] = {
   {"Backup", {"read", "backup.bin"}},
   {"Check", {"check"}},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveReader, testing::ValuesIn(kReaderCases),
                         [](const testing::TestParamInfo<ConcurrentCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A restore of one plausible identity over another, cut by a power failure
// at each write call's boundary and one byte into it: afterwards no list
// with a valid checksum mixes old and new bytes, the tool's SYSTEM
// tolerance and its repair never take a mixed SYSTEM list, and the same
// write run again completes the restore.

EepromImage identity_a()
{
   return production_image().put_u8(62U, 0x09U).seal(kListSystem);
}

EepromImage identity_b()
{
   return production_image()
      .put_u8(62U, 0x08U)
      .put(63U, {0x11U, 0x22U, 0x33U})
      .put(66U, {0x44U, 0x55U})
      .put_le32(68U, 7654321U)
      .put_text(98U, "ACME9")
      .put_text(103U, "V9.9")
      .put(119U, {'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'})
      .put(200U, {0xA5U, 0x5AU})
      .put_le16(452U, 77U)
      .seal(kListSystem)
      .seal(kListEcuUpdate);
}

// Bytes stored before each write call of the restore: the sealed SYSTEM
// write (seal opened, its variables around the seal in chunks, CRC word,
// seal closed), then the ECU update list.
std::vector<uint32_t> write_call_boundaries()
{
   const uint32_t sizes[] = {1U, 1U, 3U, 2U, 4U, 15U, 3U, 3U, 2U, 2U, 5U, 16U, 10U, 32U, 32U, 27U, 2U, 1U, 2U, 2U, 2U};
   std::vector<uint32_t> boundaries = {0U};
   for (const uint32_t size : sizes)
   {
      boundaries.push_back(boundaries.back() + size);
   }
   return boundaries;
}

using DeviceLiveCut = DeviceTest;

TEST_F(DeviceLiveCut, NeverLeavesAcceptedMixedIdentity)
{
   const std::vector<uint32_t> boundaries = write_call_boundaries();
   const uint32_t total = boundaries.back();
   std::vector<uint32_t> cuts;
   for (const uint32_t boundary : boundaries)
   {
      for (const uint32_t cut : {boundary, boundary + 1U})
      {
         if ((cut < total) && (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()))
         {
            cuts.push_back(cut);
         }
      }
   }
   const EepromImage before = identity_a();
   const EepromImage after = identity_b();
   const std::vector<uint8_t> old_system = list_in(before.bytes, kListSystem);
   const std::vector<uint8_t> new_system = list_in(after.bytes, kListSystem);
   const size_t step = kSampleLongRuns ? 4U : 1U;
   for (size_t index = 0U; index < cuts.size(); index += step)
   {
      const uint32_t cut = cuts[index];
      SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes");
      SimulatedDevice device(before, {"--cut-after", std::to_string(cut)});
      device.sandbox().dir.write("backup.bin", after.bytes);
      const std::vector<std::string> restore = {"write", "--identity", "--image", "backup.bin"};
      EXPECT_EQ(run_image(device, restore).status, 1);

      device.restart({});
      for (const uint32_t list : {kListSystem, kListEcuUpdate})
      {
         const std::vector<uint8_t> bytes = list_in(device.image(), list);
         if (crc_is_valid(bytes))
         {
            EXPECT_TRUE((bytes == list_in(before.bytes, list)) || (bytes == list_in(after.bytes, list)))
               << kLists[list].name << ": valid checksum over mixed data";
         }
      }
      const RunResult read = device.run({"-r", "system"});
      const std::vector<uint8_t> system = list_in(device.image(), kListSystem);
      if (read.status == 0)
      {
         EXPECT_TRUE(std::equal(system.begin() + 2, system.end(), old_system.begin() + 2) ||
                     std::equal(system.begin() + 2, system.end(), new_system.begin() + 2))
            << "the read accepted mixed content:\n"
            << read.output;
      }
      const RunResult repair = device.run({"-f", "all"});
      const std::vector<uint8_t> repaired = list_in(device.image(), kListSystem);
      if (crc_is_valid(repaired))
      {
         EXPECT_TRUE((repaired == old_system) || (repaired == new_system)) << "repaired into mixed content:\n"
                                                                           << repair.output;
      }

      const RunResult again = run_image(device, restore);
      EXPECT_EQ(again.status, 0) << again.errors;
      expect_lists(device, after);
      EXPECT_EQ(device.lock(), "locked\n");
   }
}

// ---------------------------------------------------------------------------
// A writer killed while the protection is lifted: the next write, of either
// program, restores it (the same marker, also when the next names the lock
// file by a symbolic link), and the list the killed write was writing reads
// damaged or whole.

struct KillCase
{
   const char * name;
   std::vector<std::string> next;  // the next write
   bool image_tool;
   bool next_by_link;  // the next write names the lock file by a symbolic link
};

void PrintTo(const KillCase & c, std::ostream * os)
{
   *os << c.name;
}

using DeviceLiveKill = DeviceTestWithParam<KillCase>;

TEST_P(DeviceLiveKill, NextWriteRestoresTheProtection)
{
   const KillCase & c = GetParam();
   SimulatedDevice device(production_image(), {"--delay-ms", "20"});
   device.sandbox().dir.write("backup.bin", identity_b().bytes);

   ToolProcess writer = device.sandbox().start({"write", "--identity", "--image", "backup.bin"}, image_tool());
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while ((count_lines(device.log_lines(), "eeprom write") < 3U) && (std::chrono::steady_clock::now() < deadline))
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   ASSERT_TRUE(writer.signal(SIGKILL));
   EXPECT_EQ(writer.wait().signal, SIGKILL);
   ASSERT_EQ(device.lock(), "unlocked\n") << "not killed while the protection was lifted";
   if (c.next_by_link)
   {
      ASSERT_EQ(symlink(device.lock_path().c_str(), device.sandbox().dir.path("lock.link").c_str()), 0);
      device.sandbox().set_config(
         device.sandbox().config_for(device.eeprom_path(), device.sandbox().dir.path("lock.link")));
   }

   const RunResult next = c.image_tool ? device.sandbox().run(c.next, image_tool()) : device.run(c.next);

   EXPECT_EQ(next.status, 0) << next.output << next.errors;
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(rmdir(device.sandbox().dir.path("run").c_str()), 0) << "a marker was left behind";
   const std::vector<uint8_t> system = list_in(device.image(), kListSystem);
   EXPECT_TRUE(!crc_is_valid(system) || (system == list_in(identity_b().bytes, kListSystem)));
}

const KillCase kKillCases[] = {
   {"ImageToolCompletes", {"write", "--identity", "--image", "backup.bin"}, true, false},
   {"ImageToolNothingToWrite", {"write", "udreqdf=0"}, true, false},
   {"Tool", {"-w", "udreqdf", "1"}, false, false},
   {"ImageToolThroughALink", {"write", "udreqdf=0"}, true, true},
   {"ToolThroughALink", {"-w", "udreqdf", "1"}, false, true},
};

INSTANTIATE_TEST_SUITE_P(, DeviceLiveKill, testing::ValuesIn(kKillCases),
                         [](const testing::TestParamInfo<KillCase> & info) { return info.param.name; });
}  // namespace
