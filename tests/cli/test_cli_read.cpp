// -r ENTRY end to end: which list each entry reads, how each value is
// printed, the tolerance for a plausible SYSTEM list with a bad checksum,
// and the read errors. A read never changes the EEPROM file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli_harness.h"

namespace
{

const std::string kChecksumInvalid = "error: checksum invalid for desired entry\n";
const std::string kNoActivity = "error: could not read desired entry: no activity\n";

const std::string kProductionSystem = kProductionSystemText;

const std::string kProductionUpdateStatus = "List 'UpdateStatus':\n"
                                            "  Method:           upate via dataflash\n"
                                            "  Number of Images: 2\n"
                                            "  Global Status:    FLASHED: image flashed successfully\n"
                                            "  Image1:\n"
                                            "    Name:           kernel\n"
                                            "    Status:         FLASHED: image flashed successfully\n"
                                            "  Image2:\n"
                                            "    Name:           rootfs\n"
                                            "    Status:         UPTODATE: flash data already up to date\n"
                                            "\n";

// Runs one read on the image and checks the output, the status, that
// nothing went to standard error and that the EEPROM file is unchanged.
void expect_read(const EepromImage & image, const std::string & entry, const std::string & output, int status)
{
   Sandbox box;
   box.set_eeprom(image);
   const RunResult r = box.run({"-r", entry});
   expect_run(r, output, status);
   EXPECT_EQ(box.eeprom(), image.bytes);
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> & info)
{
   return info.param.name;
}

// A text field of the given width: the text, then NULs.
std::vector<uint8_t> field(const std::string & text, size_t width)
{
   std::vector<uint8_t> bytes(text.begin(), text.end());
   bytes.resize(width, 0U);
   return bytes;
}

// ---------------------------------------------------------------------------
// Every entry on the production image, and which list it depends on.

struct EntryCase
{
   const char * name;
   uint32_t list;
   std::string output;
};

// Test names in listings show the case's name, not its bytes.
void PrintTo(const EntryCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliReadEntry : public ::testing::TestWithParam<EntryCase>
{
};

TEST_P(CliReadEntry, PrintsProductionValue)
{
   const EntryCase & c = GetParam();
   expect_read(production_image(), c.name, c.output, 0);
}

// The production year 0x12 is outside the SYSTEM tolerance, so a bad SYSTEM
// checksum is reported like any other.
TEST_P(CliReadEntry, FailsOnChecksumOfItsList)
{
   const EntryCase & c = GetParam();
   expect_read(production_image().break_crc(c.list), c.name, kChecksumInvalid, 1);
}

TEST_P(CliReadEntry, IgnoresChecksumsOfOtherLists)
{
   const EntryCase & c = GetParam();
   EepromImage image = production_image();
   for (uint32_t list = kListTableIdent; list <= kListEcuUpdate; ++list)
   {
      if (list != c.list)
      {
         image.break_crc(list);
      }
   }
   expect_read(image, c.name, c.output, 0);
}

const EntryCase kEntryCases[] = {
   {"variant", kListSystem, "1234567\n"},
   {"extsrn", kListSystem, "123456789012\n"},
   {"intsrn", kListSystem, "IS000042\n"},
   {"type", kListSystem, "Y_RB8\n"},
   {"udreqdf", kListReqDf, "0\n"},
   {"udreqtftp", kListReqTftp, "0\n"},
   {"udrequsb", kListReqUsb, "0\n"},
   {"udstatglob", kListUpdateStatus, "DF\t2\tFLASHED\n"},
   {"udstatimg", kListUpdateStatus, "kernel\tFLASHED\nrootfs\tUPTODATE\n"},
   {"ecuudstatus", kListEcuUpdate, "258\n"},
   {"ecuudcounter", kListEcuUpdate, "3\n"},
   {"system", kListSystem, kProductionSystem},
   {"udstat", kListUpdateStatus, kProductionUpdateStatus},
};

INSTANTIATE_TEST_SUITE_P(, CliReadEntry, ::testing::ValuesIn(kEntryCases), case_name<EntryCase>);

// ---------------------------------------------------------------------------
// Crafted records: decoding and text fields.

struct ImageCase
{
   const char * name;
   EepromImage image;
   const char * entry;
   std::string output;
};

void PrintTo(const ImageCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliRead : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(CliRead, PrintsRecord)
{
   const ImageCase & c = GetParam();
   expect_read(c.image, c.entry, c.output, 0);
}

// SYSTEM with every field at an awkward value: a year byte that is no BCD,
// leading zeros, the largest numbers, and text fields that fill their width
// with no NUL, each followed by printable bytes that must not show.
EepromImage full_width_system()
{
   EepromImage image = production_image();
   image.put_u8(62U, 0x1AU).put(63U, {0x01U, 0x23U, 0x45U}).put(66U, {0x67U, 0x89U});
   image.put_le32(68U, 0xFFFFFFFFU).put_text(72U, "Y_RB8-0123456789");
   image.put(88U, {0x31U, 0x12U, 0x99U}).put(91U, {0x01U, 0x02U, 0x03U});
   image.put_le16(94U, 0xFFFFU).put_le16(96U, 0x1234U).put_text(98U, "ABCDE");
   image.put_text(103U, "0123456789abcdef").put_text(119U, "INTSERIAL1").put_text(129U, std::string(91U, 'R'));
   return image.seal(kListSystem);
}

const std::string kFullWidthSystem = "List 'System':\n"
                                     "  Year:             20\n"
                                     "  Order No:         012345\n"
                                     "  Serial No         6789\n"
                                     "  Article No:       4294967295\n"
                                     "  Device Type:      Y_RB8-0123456789\n"
                                     "  Production Date:  31.12.2099\n"
                                     "  Burnin Date:      01.02.2003\n"
                                     "  Test State:       65535\n"
                                     "  Test Counter:     4660\n"
                                     "  Company Id:       ABCDE\n"
                                     "  Article Version:  0123456789abcdef\n"
                                     "  Int. Serial No:   INTSERIAL1\n"
                                     "\n";

// Text fields end at their first NUL even when more text follows.
EepromImage texts_after_nul()
{
   return production_image()
      .put(72U, field(std::string("AB\0CDEF", 7U), 16U))
      .put(119U, field(std::string("IS1\0XYZW", 8U), 10U))
      .seal(kListSystem);
}

// UpdateStatus from scratch: method, number of images, global status and the
// names and statuses of the first images (the other slots zero).
struct Slot
{
   std::string name;
   uint16_t status;
};

EepromImage update_status(uint8_t method, uint8_t images, uint16_t global, const std::vector<Slot> & slots)
{
   EepromImage image = production_image();
   image.put(322U, std::vector<uint8_t>(94U, 0U));
   image.put_u8(322U, method).put_u8(323U, images).put_le16(324U, global);
   for (size_t i = 0U; i < slots.size(); ++i)
   {
      const uint32_t base = 326U + (18U * static_cast<uint32_t>(i));
      image.put_text(base, slots[i].name).put_le16(base + 16U, slots[i].status);
   }
   return image.seal(kListUpdateStatus);
}

EepromImage three_images()
{
   return update_status(2U, 3U, 100U, {{"kernel", 100U}, {"rootfs", 101U}, {"app", 102U}});
}

EepromImage no_images()
{
   return update_status(7U, 0U, 0U, {});
}

// Method 4, global status 2 (no row) and image statuses 0xFFFF (-1) and 2.
EepromImage unknown_codes()
{
   return update_status(4U, 2U, 2U, {{"a", 0xFFFFU}, {"b", 2U}});
}

// Seven images in a record with five slots; the gap behind the record holds
// text that must not appear as a sixth name.
EepromImage seven_images()
{
   EepromImage image = update_status(
      3U, 7U, 10U, {{"ABCDEFGHIJKLMNOP", 100U}, {"img2", 1U}, {"img3", 104U}, {"img4", 111U}, {"img5", 10U}});
   return image.put_text(416U, std::string(32U, 'G'));
}

const std::string kNoImagesUpdateStatus = "List 'UpdateStatus':\n"
                                          "  Method:           undefined update method\n"
                                          "  Number of Images: 0\n"
                                          "  Global Status:    UNKNOWN: unknown error status\n"
                                          "\n";

const std::string kUnknownCodesUpdateStatus = "List 'UpdateStatus':\n"
                                              "  Method:           undefined update method\n"
                                              "  Number of Images: 2\n"
                                              "  Global Status:    UNDEFINED: undefined error code\n"
                                              "  Image1:\n"
                                              "    Name:           a\n"
                                              "    Status:         UNDEFINED: undefined error code\n"
                                              "  Image2:\n"
                                              "    Name:           b\n"
                                              "    Status:         UNDEFINED: undefined error code\n"
                                              "\n";

const std::string kSevenImagesUpdateStatus = "List 'UpdateStatus':\n"
                                             "  Method:           update via TFTP download\n"
                                             "  Number of Images: 7\n"
                                             "  Global Status:    IMAGE_ERR: error while processing a image\n"
                                             "  Image1:\n"
                                             "    Name:           ABCDEFGHIJKLMNOP\n"
                                             "    Status:         FLASHED: image flashed successfully\n"
                                             "  Image2:\n"
                                             "    Name:           img2\n"
                                             "    Status:         SUCCESS: updated finished successfully\n"
                                             "  Image3:\n"
                                             "    Name:           img3\n"
                                             "    Status:         FLASH_ERR: error during flashing the image\n"
                                             "  Image4:\n"
                                             "    Name:           img4\n"
                                             "    Status:         SCRIPT_ERR: uboot script execution failed\n"
                                             "  Image5:\n"
                                             "    Name:           img5\n"
                                             "    Status:         IMAGE_ERR: error while processing a image\n"
                                             "  Image6:\n"
                                             "    Name:           \n"
                                             "    Status:         UNKNOWN: unknown error status\n"
                                             "  Image7:\n"
                                             "    Name:           \n"
                                             "    Status:         UNKNOWN: unknown error status\n"
                                             "\n";

// Each request flag comes from its own list.
EepromImage distinct_flags()
{
   return production_image().put_u8(226U, 1U).put_u8(258U, 2U).put_u8(290U, 255U).seal_all();
}

std::vector<ImageCase> image_cases()
{
   const EepromImage bcd_digits =
      production_image().put_u8(62U, 0x09U).put(63U, {0x01U, 0x23U, 0x45U}).seal(kListSystem);
   const EepromImage not_bcd =
      production_image().put_u8(62U, 0xFFU).put(63U, {0xFFU, 0xFFU, 0xFFU}).put(66U, {0xFFU, 0xFFU}).seal(kListSystem);
   return {
      {"ExtsrnKeepsLeadingZeros", bcd_digits, "extsrn", "090123459012\n"},
      {"ExtsrnDigitsUnchecked", not_bcd, "extsrn", "165165165165165165\n"},
      {"ExtsrnYearNotBcd", full_width_system(), "extsrn", "200123456789\n"},
      {"VariantLargest", full_width_system(), "variant", "4294967295\n"},
      {"TypeFullWidth", full_width_system(), "type", "Y_RB8-0123456789\n"},
      {"IntsrnFullWidth", full_width_system(), "intsrn", "INTSERIAL1\n"},
      {"SystemFullWidth", full_width_system(), "system", kFullWidthSystem},
      {"TypeEndsAtNul", texts_after_nul(), "type", "AB\n"},
      {"IntsrnEndsAtNul", texts_after_nul(), "intsrn", "IS1\n"},
      {"UdrequsbOwnFlag", distinct_flags(), "udrequsb", "1\n"},
      {"UdreqdfOwnFlag", distinct_flags(), "udreqdf", "2\n"},
      {"UdreqtftpOwnFlag", distinct_flags(), "udreqtftp", "255\n"},
      {"UdstatglobThreeImages", three_images(), "udstatglob", "DF\t3\tFLASHED\n"},
      {"UdstatimgThreeImages", three_images(), "udstatimg", "kernel\tFLASHED\nrootfs\tUPTODATE\napp\tIMG_CRC_ERR\n"},
      {"UdstatglobNoneZeroed", update_status(0U, 0U, 0U, {}), "udstatglob", "NONE\t0\tUNKNOWN\n"},
      {"UdstatimgNoImages", no_images(), "udstatimg", ""},
      {"UdstatUndefinedMethod", no_images(), "udstat", kNoImagesUpdateStatus},
      {"UdstatglobUnknownCodes", unknown_codes(), "udstatglob", "UNDEFINED\t2\tUNDEFINED\n"},
      {"UdstatimgUnknownCodes", unknown_codes(), "udstatimg", "a\tUNDEFINED\nb\tUNDEFINED\n"},
      {"UdstatUnknownCodes", unknown_codes(), "udstat", kUnknownCodesUpdateStatus},
      {"UdstatglobSevenImages", seven_images(), "udstatglob", "TFTP\t7\tIMAGE_ERR\n"},
      {"UdstatimgSevenImages", seven_images(), "udstatimg",
       "ABCDEFGHIJKLMNOP\tFLASHED\nimg2\tSUCCESS\nimg3\tFLASH_ERR\nimg4\tSCRIPT_ERR\nimg5\tIMAGE_ERR\n"
       "\tUNKNOWN\n\tUNKNOWN\n"},
      {"UdstatSevenImages", seven_images(), "udstat", kSevenImagesUpdateStatus},
   };
}

INSTANTIATE_TEST_SUITE_P(, CliRead, ::testing::ValuesIn(image_cases()), case_name<ImageCase>);

// ---------------------------------------------------------------------------
// A SYSTEM list with a bad checksum is taken when its raw year byte lies in
// 0x07..0x0E and its device type begins with "Y_RB8".

struct RecoveryCase
{
   const char * name;
   uint8_t year;
   std::string type;
   bool accepted;
};

void PrintTo(const RecoveryCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliReadRecovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(CliReadRecovery, VariantOnBrokenSystem)
{
   const RecoveryCase & c = GetParam();
   const EepromImage image = production_image().put_u8(62U, c.year).put(72U, field(c.type, 16U)).break_crc(kListSystem);
   if (c.accepted)
   {
      expect_read(image, "variant", "1234567\n", 0);
   }
   else
   {
      expect_read(image, "variant", kChecksumInvalid, 1);
   }
}

const RecoveryCase kRecoveryCases[] = {
   {"Year00", 0x00U, "Y_RB8", false},
   {"Year06", 0x06U, "Y_RB8", false},
   {"Year07", 0x07U, "Y_RB8", true},
   {"Year09", 0x09U, "Y_RB8", true},
   {"Year0E", 0x0EU, "Y_RB8", true},
   {"Year0F", 0x0FU, "Y_RB8", false},
   {"Year12", 0x12U, "Y_RB8", false},
   {"YearFF", 0xFFU, "Y_RB8", false},
   {"TypeWithSuffix", 0x09U, "Y_RB8xyz", true},
   {"TypeOtherDigit", 0x09U, "Y_RB9", false},
   {"TypeLowerCase", 0x09U, "y_RB8", false},
   {"TypeTooShort", 0x09U, "Y_RB", false},
   {"TypeEmpty", 0x09U, "", false},
};

INSTANTIATE_TEST_SUITE_P(, CliReadRecovery, ::testing::ValuesIn(kRecoveryCases), case_name<RecoveryCase>);

// Only "system" tells that the list was taken despite its checksum; the
// other SYSTEM entries print as usual, and a sound list is never flagged.
TEST(CliReadRecovered, OnlySystemShowsRecovery)
{
   const EepromImage recovered = production_image().put_u8(62U, 0x09U).break_crc(kListSystem);
   const EepromImage sound = production_image().put_u8(62U, 0x09U).seal(kListSystem);
   const std::string system_tail = kProductionSystem.substr(kProductionSystem.find("  Order No:"));

   expect_read(recovered, "system", "List 'System' (recovered):\n  Year:             09\n" + system_tail, 0);
   expect_read(sound, "system", "List 'System':\n  Year:             09\n" + system_tail, 0);
   expect_read(recovered, "variant", "1234567\n", 0);
   expect_read(recovered, "extsrn", "093456789012\n", 0);
   expect_read(recovered, "intsrn", "IS000042\n", 0);
   expect_read(recovered, "type", "Y_RB8\n", 0);
}

// A broken list other than SYSTEM is never taken, even with a SYSTEM list
// that would pass and content that looks like production data.
TEST(CliReadRecovered, OtherListsNeverRecovered)
{
   const EepromImage image = production_image().put_u8(62U, 0x09U).seal(kListSystem).break_crc(kListReqDf);
   expect_read(image, "udreqdf", kChecksumInvalid, 1);
}

// ---------------------------------------------------------------------------
// Entry names are compared exactly. The EEPROM file is empty, so a list
// read before the name check would show as a read error.

TEST(CliReadName, UnknownNamesReadNoList)
{
   const std::vector<std::string> names = {"Variant", "SYSTEM", "var", "variants", " variant", "all", ""};
   for (const std::string & name : names)
   {
      SCOPED_TRACE("entry '" + name + "'");
      expect_read(EepromImage(0U), name, "error: invalid entry name: " + name + "\n", 1);
   }
}

// ---------------------------------------------------------------------------
// Transfer faults: the EEPROM file cannot be opened, or ends before the list.

struct FaultCase
{
   const char * name;
   size_t size;  // bytes of the production image kept in the file
   const char * entry;
   std::string output;
   int status;
};

void PrintTo(const FaultCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliReadFault : public ::testing::TestWithParam<FaultCase>
{
};

// A failed read names the file, the list and the address where the file
// ends ("{E}" in the output stands for the EEPROM file's path).
TEST_P(CliReadFault, ShortEepromFile)
{
   const FaultCase & c = GetParam();
   EepromImage image = production_image();
   image.bytes.resize(c.size, 0U);
   Sandbox box;
   box.set_eeprom(image);
   std::string output = c.output;
   const size_t at = output.find("{E}");
   if (at != std::string::npos)
   {
      output.replace(at, 3U, box.dir.path(kEepromFile));
   }
   expect_run(box.run({"-r", c.entry}), output, c.status);
   EXPECT_EQ(box.eeprom(), image.bytes);
}

std::string ends_at(const char * list, unsigned int address)
{
   return "error: {E}: reading " + std::string(list) + " at address " + std::to_string(address) +
          ": the file ends there\n" + kNoActivity;
}

const FaultCase kFaultCases[] = {
   {"EmptyVariant", 0U, "variant", ends_at("SYSTEM", 60U), 1},
   {"EmptyUdreqdf", 0U, "udreqdf", ends_at("UpdateReqDF", 256U), 1},
   {"Short300Variant", 300U, "variant", "1234567\n", 0},
   {"Short300Udreqtftp", 300U, "udreqtftp", "0\n", 0},
   {"Short300Ecuudstatus", 300U, "ecuudstatus", ends_at("ZelEcuUpdate", 448U), 1},
   {"Short300Udstat", 300U, "udstat", ends_at("UpdateStatus", 320U), 1},
   // The list's last byte missing, and just present.
   {"Short219System", 219U, "system", ends_at("SYSTEM", 193U), 1},
   {"Short220System", 220U, "system", kProductionSystem, 0},
   {"Short415Udstatimg", 415U, "udstatimg", ends_at("UpdateStatus", 414U), 1},
   {"Short416Udstatimg", 416U, "udstatimg", "kernel\tFLASHED\nrootfs\tUPTODATE\n", 0},
   {"Short453Ecuudcounter", 453U, "ecuudcounter", ends_at("ZelEcuUpdate", 452U), 1},
   {"Longer1000Ecuudcounter", 1000U, "ecuudcounter", "3\n", 0},
};

INSTANTIATE_TEST_SUITE_P(, CliReadFault, ::testing::ValuesIn(kFaultCases), case_name<FaultCase>);

// What the configuration names as the EEPROM must be a file the kernel
// exposes an EEPROM as (regular or character device) that can be read; the
// system's reason comes before the documented line, at once (a FIFO is
// never waited on).
TEST(CliReadFaultPath, EepromPathOfWrongKindOrUnreadable)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.dir.make_dir("eeprom.d");
   ASSERT_EQ(mkfifo(box.dir.path("fifo").c_str(), 0600), 0);
   const std::string wrong_kind = "neither a regular file nor a character device";
   const std::pair<std::string, std::string> cases[] = {
      {box.dir.path("eeprom.d"), wrong_kind},
      {box.dir.path("fifo"), wrong_kind},
      {box.dir.path(std::string(kEepromFile) + "/x"), "Not a directory"},
   };
   for (const auto & [path, reason] : cases)
   {
      SCOPED_TRACE(path);
      box.set_config(box.config_for(path, box.dir.path(kLockFile)));
      expect_run(box.run({"-r", "variant"}),
                 "error: eeprom file " + path + ": " + reason + "\nerror: could not init eeprom access\n", 1);
   }
}

size_t entries(const std::string & directory)
{
   size_t count = 0U;
   DIR * const dir = opendir(directory.c_str());
   for (const dirent * entry = (dir != nullptr) ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir))
   {
      count += (std::string(entry->d_name) == ".") || (std::string(entry->d_name) == "..") ? 0U : 1U;
   }
   if (dir != nullptr)
   {
      (void)closedir(dir);
   }
   return count;
}

// Reading needs read access only: an EEPROM file at mode 0444 (how the
// kernel shows a read-only EEPROM), and one that another user may read but
// not write, give every read; a write fails at once, naming the file and
// the reason, and leaves the lock file and the run-time directory alone.
TEST(CliReadOnlyEeprom, ReadsWorkWritesFailAtOnce)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");
   ASSERT_EQ(chmod(box.dir.path(kEepromFile).c_str(), 0644), 0);
   ASSERT_EQ(chmod(box.dir.path().c_str(), 0755), 0);
   const std::string eeprom = box.dir.path(kEepromFile);
   // setpriv: root may write whatever the mode says.
   auto run_as_nobody = [&](const std::vector<std::string> & args) { return box.run(args, as_nobody()); };
   expect_run(run_as_nobody({"-r", "extsrn"}), "123456789012\n", 0);
   expect_run(run_as_nobody({"-r", "udstatglob"}), "DF\t2\tFLASHED\n", 0);
   expect_run(
      run_as_nobody({"-w", "udreqdf", "1"}),
      "error: " + eeprom + ": not writable: Permission denied\nerror: could not write desired entry: no activity\n", 1);
   // The repair reads the lists all the same and says what they hold; a
   // rewrite one needs is not tried, and the run fails.
   expect_run(run_as_nobody({"-f", "all"}),
              "error: " + eeprom +
                 ": not writable: Permission denied\nList \"TABLE_IDENT\" read without errors\n"
                 "List \"SYSTEM\" read without errors\n",
              1);
   EXPECT_EQ(box.eeprom(), production_image().bytes);
   EepromImage damaged = production_image();
   damaged.bytes[62] ^= 0x01U;  // the year byte: the SYSTEM checksum fails
   box.set_eeprom(damaged);
   ASSERT_EQ(chmod(box.dir.path(kEepromFile).c_str(), 0644), 0);
   expect_run(run_as_nobody({"-f", "all"}),
              "error: " + eeprom +
                 ": not writable: Permission denied\nList \"TABLE_IDENT\" read without errors\n"
                 "List \"SYSTEM\" has CRC errors, rewrite: ret=-8\n",
              1);
   EXPECT_EQ(box.eeprom(), damaged.bytes);
   EXPECT_EQ(box.lock(), "locked\n");
   EXPECT_EQ(entries(box.dir.path("run")), 0U);
}
}  // namespace
