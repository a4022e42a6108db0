// diff compares two images, or an image and the configured EEPROM, by the
// lists' states and the fields' texts; get prints fields alone, in the
// form set takes back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image_runner.h"

namespace
{
RunResult run_live(const Sandbox & box, const std::vector<std::string> & args, RunOptions options = {})
{
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return box.run(args, options);
}

EepromImage erased(EepromImage image, const uint32_t list)
{
   for (uint32_t address = kLists[list].crc; address < kLists[list].end; ++address)
   {
      image.bytes[address] = 0xFFU;
   }
   return image;
}

// What differs, as diff names it: a list's state or a field's text.
struct Difference
{
   const char * name;
   const char * a;
   const char * b;
};

struct DiffCase
{
   const char * name;
   EepromImage b;  // compared with the production image as A
   std::vector<Difference> found;
};

void PrintTo(const DiffCase & c, std::ostream * os)
{
   *os << c.name;
}

const char * const kUpToDate = "UPTODATE: flash data already up to date";

const DiffCase kDiffCases[] = {
   {"Itself", production_image(), {}},
   {"OneField", production_image().put_le32(68U, 7U).seal(kListSystem), {{"system.variant", "1234567", "7"}}},
   {"StatusText",
    production_image().put_le16(360U, 104U).seal(kListUpdateStatus),
    {{"updatestatus.image2status", kUpToDate, "FLASH_ERR: error during flashing the image"}}},
   {"DamagedList", production_image().break_crc(kListReqDf), {{"updatereqdf", "ok", "BAD"}}},
   {"ErasedList",
    erased(production_image(), kListEcuUpdate),
    {{"ecuupdate", "ok", "ERASED"},
     {"ecuupdate.ecuudstatus", "258", "65535"},
     {"ecuupdate.ecuudcounter", "3", "65535"}}},
   {"NotProductionData",
    production_image().put(72U, {'X', '\\', 0xE9U, 0U, 0U}).seal(kListSystem),
    {{"system", "ok", "NOT PRODUCTION DATA"}, {"system.type", "Y_RB8", "X\\x5C\\xE9"}}},
   // Bytes outside the lists, and the image's size, are not compared.
   {"OutsideTheLists", EepromImage(512U, 0x5AU).put(0U, production_image().bytes), {}},
   {"ListsAndFieldsInShowsOrder",
    production_image().put_u8(258U, 1U).seal(kListReqDf).put_le16(96U, 4U).break_crc(kListSystem),
    {{"system", "ok", "BAD"}, {"system.testcounter", "3", "4"}, {"updatereqdf.udreqdf", "0", "1"}}},
};

using ImageDiff = testing::TestWithParam<DiffCase>;

TEST_P(ImageDiff, PrintsEveryDifferenceOnce)
{
   const DiffCase & c = GetParam();
   Sandbox box;
   box.dir.write("a.bin", production_image().bytes);
   box.dir.write("b.bin", c.b.bytes);
   std::string text;
   nlohmann::ordered_json json = {{"lists", nlohmann::ordered_json::object()},
                                  {"fields", nlohmann::ordered_json::object()}};
   for (const Difference & d : c.found)
   {
      text += std::string(d.name) + ": " + d.a + " -> " + d.b + "\n";
      json[(std::string(d.name).find('.') == std::string::npos) ? "lists" : "fields"][d.name] = {{"a", d.a},
                                                                                                 {"b", d.b}};
   }
   const int status = c.found.empty() ? 0 : 1;

   expect_run(run_image(box, {"diff", "a.bin", "b.bin"}), text, status);
   RunOptions from_stdin;
   from_stdin.stdin_path = box.dir.path("a.bin");
   expect_run(run_image(box, {"diff", "-", "b.bin"}, from_stdin), text, status);

   const RunResult r = run_image(box, {"diff", "--json", "a.bin", "b.bin"});
   EXPECT_EQ(r.status, status);
   EXPECT_EQ(r.errors, "");
   const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(r.output, nullptr, false);
   EXPECT_EQ(parsed, json) << r.output;
   // The same order as the text, key by key.
   EXPECT_EQ(parsed.dump(), json.dump());
}

INSTANTIATE_TEST_SUITE_P(, ImageDiff, testing::ValuesIn(kDiffCases),
                         [](const testing::TestParamInfo<DiffCase> & info) { return info.param.name; });

// Bad input: nothing on standard output, one line on standard error,
// status 2.
struct BadCase
{
   std::vector<std::string> args;
   const char * error;
};

TEST(ImageDiffGet, BadInputPrintsNothing)
{
   const BadCase cases[] = {
      {{"diff"}, "zel_eep_image: wrong number of arguments (see zel_eep_image --help)\n"},
      {{"diff", "a.bin", "a.bin", "a.bin"}, "zel_eep_image: wrong number of arguments (see zel_eep_image --help)\n"},
      {{"diff", "--dry-run", "a.bin"}, "zel_eep_image: unknown option --dry-run (see zel_eep_image --help)\n"},
      {{"diff", "-", "-"}, "zel_eep_image: diff: standard input (-) only once\n"},
      {{"diff", "missing.bin", "a.bin"}, "zel_eep_image: missing.bin: No such file or directory\n"},
      {{"diff", "a.bin", "short.bin"}, "zel_eep_image: short.bin: "},
      {{"get"}, "zel_eep_image: wrong number of arguments (see zel_eep_image --help)\n"},
      {{"get", "--image"}, "zel_eep_image: unknown option --image (see zel_eep_image --help)\n"},
      {{"get", "--json", "variant"}, "zel_eep_image: unknown option --json (see zel_eep_image --help)\n"},
      {{"get", "--image", "a.bin", "variant", "nosuch"}, "zel_eep_image: nosuch: unknown field\n"},
      {{"get", "--image", "a.bin", "system.nosuch"}, "zel_eep_image: system.nosuch: unknown field\n"},
      {{"get", "--image", "a.bin", "updatestatus.variant"}, "zel_eep_image: updatestatus.variant: unknown field\n"},
      {{"get", "--image", "a.bin", "nolist.variant"}, "zel_eep_image: nolist.variant: unknown field\n"},
      {{"get", "--image", "a.bin", "variant="}, "zel_eep_image: variant=: unknown field\n"},
      {{"get", "--image", "missing.bin", "variant"}, "zel_eep_image: missing.bin: No such file or directory\n"},
   };
   Sandbox box;
   box.dir.write("a.bin", production_image().bytes);
   box.dir.write("short.bin", std::vector<uint8_t>(100U, 0U));
   for (const BadCase & c : cases)
   {
      SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1U ? c.args.back() : ""));
      const RunResult r = run_image(box, c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors.rfind(c.error, 0U), 0U) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
   }
}

// get of every field, set back field by field into an image of zeros,
// gives every byte of every list again: the sample, and random images
// (texts with NULs, backslashes and bytes above 0x7F, codes without a name,
// BCD digits above 9).
std::vector<std::string> field_names(const Sandbox & box)
{
   // The names as show --json gives them, list by list.
   const RunResult r = run_image(box, {"show", "--json", "a.bin"});
   std::vector<std::string> names;
   const nlohmann::ordered_json show = nlohmann::ordered_json::parse(r.output, nullptr, false);
   for (const auto & list : show.items())
   {
      if (!list.value().is_object())
      {
         continue;
      }
      for (const auto & field : list.value().items())
      {
         if ((field.key() != "first") && (field.key() != "last") && (field.key() != "crc"))
         {
            names.push_back(list.key() + "." + field.key());
         }
      }
   }
   return names;
}

std::vector<std::string> lines_of(const std::string & text)
{
   std::vector<std::string> lines;
   size_t start = 0U;
   for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
   {
      lines.push_back(text.substr(start, end - start));
      start = end + 1U;
   }
   return lines;
}

// Gets every field of the image and sets them all onto ONTO (an erased
// image by default): the lists come out as the image holds them.
void expect_get_then_set_gives_back(const Sandbox & box, const std::vector<uint8_t> & image,
                                    const std::vector<uint8_t> & onto = std::vector<uint8_t>(kEepromSize, 0U))
{
   box.dir.write("a.bin", image);
   const std::vector<std::string> names = field_names(box);
   ASSERT_EQ(names.size(), 32U);
   std::vector<std::string> get = {"get", "--image", "a.bin"};
   get.insert(get.end(), names.begin(), names.end());
   const RunResult r = run_image(box, get);
   ASSERT_EQ(r.status, 0) << r.errors;
   const std::vector<std::string> values = lines_of(r.output);
   ASSERT_EQ(values.size(), names.size()) << r.output;

   box.dir.write("b.bin", onto);
   std::vector<std::string> set = {"set", "b.bin"};
   for (size_t field = 0U; field < names.size(); ++field)
   {
      set.push_back(names[field] + "=" + values[field]);
   }
   expect_run(run_image(box, set), "", 0);
   EXPECT_TRUE(same_bytes(list_bytes(box.dir.read_bytes("b.bin")), list_bytes(image)));
}

TEST(ImageGet, EveryFieldOfTheSampleSetBackLeavesTheImageUnchanged)
{
   Sandbox box;
   expect_run(run_image(box, {"create", source_file("image/examples/sample.json"), "sample.bin"}), "", 0);
   const std::vector<uint8_t> sample = box.dir.read_bytes("sample.bin");
   expect_get_then_set_gives_back(box, sample);

   // Onto the sample itself: not a byte changes, the gaps included.
   std::vector<std::string> set = {"set", "sample.bin"};
   const std::vector<std::string> names = field_names(box);
   std::vector<std::string> get = {"get", "--image", "sample.bin"};
   get.insert(get.end(), names.begin(), names.end());
   const std::vector<std::string> values = lines_of(run_image(box, get).output);
   ASSERT_EQ(values.size(), names.size());
   for (size_t field = 0U; field < names.size(); ++field)
   {
      set.push_back(names[field] + "=" + values[field]);
   }
   expect_run(run_image(box, set), "", 0);
   EXPECT_TRUE(same_bytes(box.dir.read_bytes("sample.bin"), sample));
}

TEST(ImageGet, EveryFieldOfRandomImagesSetBackGivesTheSameLists)
{
   const uint32_t count = kSampleLongRuns ? 4U : 20U;
   Sandbox box;
   for (uint32_t seed = 1U; seed <= count; ++seed)
   {
      SCOPED_TRACE("seed " + std::to_string(seed));
      // Onto itself: a random BCD byte is no new serial, but the value a
      // field holds is taken back as it is.
      const std::vector<uint8_t> bytes = random_sealed_image(seed).bytes;
      expect_get_then_set_gives_back(box, bytes, bytes);
   }
}

// A field of a damaged or erased list is not printed: a line on standard
// error names the list and its state, the other fields are printed in
// order, and the status is 1.
TEST(ImageGet, LeavesOutFieldsOfDamagedLists)
{
   Sandbox box;
   box.dir.write("a.bin", erased(production_image().break_crc(kListReqDf), kListEcuUpdate).bytes);
   const RunResult r =
      run_image(box, {"get", "--image", "a.bin", "variant", "udreqdf", "ecuupdate.ecuudcounter", "image2status"});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.output, std::string("1234567\n") + kUpToDate + "\n");
   EXPECT_EQ(r.errors, "zel_eep_image: udreqdf: list updatereqdf is BAD, not printed\n"
                       "zel_eep_image: ecuupdate.ecuudcounter: list ecuupdate is ERASED, not printed\n");

   // A valid list that is not production data is printed.
   box.dir.write("b.bin", production_image().put(72U, {'X', 0U, 0U, 0U, 0U}).seal(kListSystem).bytes);
   expect_run(run_image(box, {"get", "--image", "b.bin", "type", "system.variant"}), "X\n1234567\n", 0);
}

// Without an image, diff and get read the configured EEPROM.
TEST(ImageDiffGet, WithoutAnImageReadTheConfiguredEeprom)
{
   Sandbox box;
   box.set_eeprom(production_image());
   box.dir.write("backup.bin", production_image().put_le32(68U, 7U).seal(kListSystem).bytes);
   expect_run(run_live(box, {"diff", "backup.bin"}), "system.variant: 7 -> 1234567\n", 1);
   expect_run(run_live(box, {"diff", "eeprom.bin"}), "", 0);
   expect_run(run_live(box, {"get", "variant", "ecuudcounter"}), "1234567\n3\n", 0);
   RunOptions from_stdin;
   from_stdin.stdin_path = box.dir.path("backup.bin");
   expect_run(run_live(box, {"get", "--image", "-", "variant"}, from_stdin), "7\n", 0);

   // A unit that cannot be read is the device's failure: status 1.
   box.set_config("eeprom_file = " + box.dir.path("missing.bin") + "\nlock_file = " + box.dir.path(kLockFile) + "\n");
   for (const std::vector<std::string> & args :
        {std::vector<std::string>{"diff", "backup.bin"}, std::vector<std::string>{"get", "variant"}})
   {
      const RunResult r = run_live(box, args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.output, "") << args[0];
      EXPECT_NE(r.errors.find("missing.bin"), std::string::npos) << r.errors;
   }
}

// Closed standard output: nothing done, status 2, as for show.
TEST(ImageDiffGet, ClosedStandardOutputIsRefused)
{
   Sandbox box;
   box.dir.write("a.bin", production_image().bytes);
   for (const std::vector<std::string> & args : {std::vector<std::string>{"diff", "a.bin", "a.bin"},
                                                 std::vector<std::string>{"get", "--image", "a.bin", "variant"}})
   {
      RunOptions closed;
      closed.prefix = {"sh", "-c", "exec \"$@\" >&-", "sh"};
      const RunResult r = run_image(box, args, closed);
      EXPECT_EQ(r.status, 2) << args[0];
      EXPECT_EQ(r.errors, "zel_eep_image: standard output is closed\n");
   }
}
}  // namespace
