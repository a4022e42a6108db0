// The edges of what the image program takes and makes: image sizes at both
// ends, --size over the description's size, checksum words 0 and 0xFFFF,
// codes without a name (numbers that come back as they went), the largest
// description read whole and fast, and output that cannot be written.
#include <gtest/gtest.h>

#include <chrono>

#include "image_runner.h"

namespace
{
// Whether "show --json" printed the field with exactly this value.
bool shows(const std::string & json, const std::string & field, const std::string & value)
{
   const std::string entry = "\"" + field + "\": " + value;
   const size_t at = json.find(entry);
   return (at != std::string::npos) && (at + entry.size() < json.size()) &&
          ((json[at + entry.size()] == ',') || (json[at + entry.size()] == '\n'));
}

TEST(ImageBoundaries, SizesFromTheSmallestToTheLargestAreMadeAndRead)
{
   struct Row
   {
      const char * description;
      std::vector<std::string> options;
      size_t size;
   };
   const Row rows[] = {
      {R"({"size": 454})", {}, 454U},
      {R"({"size": 65536})", {}, 65536U},
      {"{}", {"--size", "454"}, 454U},
      {"{}", {"--size", "65536"}, 65536U},
      {"{}", {}, 512U},
      {R"({"size": 2048})", {"--size", "1024"}, 1024U},
      {R"({"size": 1024})", {"--size", "2048"}, 2048U},
   };
   Sandbox box;
   for (const Row & row : rows)
   {
      SCOPED_TRACE(std::string(row.description) + " " + std::to_string(row.size));
      box.dir.write("desc.json", std::string(row.description));
      std::vector<std::string> args = {"create"};
      args.insert(args.end(), row.options.begin(), row.options.end());
      args.insert(args.end(), {"desc.json", "new.bin"});
      expect_run(run_image(box, args), "", 0);
      EXPECT_EQ(box.dir.read_bytes("new.bin").size(), row.size);
      const RunResult shown = run_image(box, {"show", "--json", "new.bin"});
      EXPECT_EQ(shown.status, 0) << shown.errors;
      EXPECT_TRUE(shows(shown.output, "size", std::to_string(row.size))) << shown.output;
      // Every checksum valid; SYSTEM holds no serial number yet.
      const RunResult check = run_image(box, {"check", "new.bin"});
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(check.output.find("BAD"), std::string::npos) << check.output;
      EXPECT_NE(check.output.find("system         60..219  0x7F58  0x7F58  NOT PRODUCTION DATA\n"), std::string::npos)
         << check.output;
   }
}

TEST(ImageBoundaries, StoredChecksumWordsZeroAndFFFFAreKept)
{
   Sandbox box;
   box.dir.write("desc.json",
                 std::string(R"({"system": {"crc": {"stored": 0}}, "ecuupdate": {"crc": {"stored": 65535}}})"));
   expect_run(run_image(box, {"create", "desc.json", kEepromFile}), "", 0);
   const std::vector<uint8_t> image = box.eeprom();
   EXPECT_EQ(image[kLists[kListSystem].crc], 0x00U);
   EXPECT_EQ(image[kLists[kListSystem].crc + 1U], 0x00U);
   EXPECT_EQ(image[kLists[kListEcuUpdate].crc], 0xFFU);
   EXPECT_EQ(image[kLists[kListEcuUpdate].crc + 1U], 0xFFU);
   const RunResult check = run_image(box, {"check", kEepromFile});
   EXPECT_EQ(check.status, 1);
   EXPECT_NE(check.output.find("system         60..219  0x0000  0x"), std::string::npos) << check.output;
   EXPECT_NE(check.output.find("ecuupdate     448..453  0xFFFF  0x"), std::string::npos) << check.output;
}

// A code no name stands for is shown as its number, which "create" takes
// back: the round trip keeps every byte.
TEST(ImageBoundaries, CodesWithoutANameShowAsNumbersAndComeBack)
{
   struct Row
   {
      const char * description;
      std::vector<std::pair<const char *, const char *>> shown;  // field, JSON value
   };
   const Row rows[] = {
      {R"({"updatestatus": {"method": 3, "globalstatus": 2, "image1status": -32768, "image5status": 32767}})",
       {{"method", "\"TFTP\""}, {"globalstatus", "2"}, {"image1status", "-32768"}, {"image5status", "32767"}}},
      {R"({"updatestatus": {"method": 4, "globalstatus": 111, "image2status": 11, "image3status": -1}})",
       {{"method", "4"}, {"globalstatus", "\"SCRIPT_ERR\""}, {"image2status", "11"}, {"image3status", "-1"}}},
      {R"({"updatestatus": {"method": 255, "image4status": 0}})", {{"method", "255"}, {"image4status", "\"UNKNOWN\""}}},
   };
   Sandbox box;
   for (const Row & row : rows)
   {
      SCOPED_TRACE(row.description);
      box.dir.write("desc.json", std::string(row.description));
      expect_run(run_image(box, {"create", "desc.json", "first.bin"}), "", 0);
      const RunResult shown = run_image(box, {"show", "--json", "first.bin"});
      ASSERT_EQ(shown.status, 0) << shown.errors;
      for (const auto & [field, value] : row.shown)
      {
         EXPECT_TRUE(shows(shown.output, field, value)) << field << " is not " << value << " in\n" << shown.output;
      }
      box.dir.write("shown.json", shown.output);
      expect_run(run_image(box, {"create", "shown.json", "again.bin"}), "", 0);
      EXPECT_TRUE(same_bytes(box.dir.read_bytes("again.bin"), box.dir.read_bytes("first.bin")));
   }
}

// Fields of the largest description the program reads, with the first
// field's name given again at the very end: only a reading of the whole
// description finds it, and that must take time in proportion to its size.
TEST(ImageBoundaries, TheLargestDescriptionIsReadWholeAndFast)
{
   constexpr size_t kLimit = 1048576U;
   std::string text = R"({"system": {)";
   for (uint32_t key = 0U; text.size() < (kLimit - 100U); ++key)
   {
      char item[32];
      (void)std::snprintf(item, sizeof(item), "\"k%06u\": 0, ", static_cast<unsigned int>(key));
      text += item;
   }
   const size_t duplicate_end = text.size() + 9U;  // its closing quote, counted from 1
   text += "\"k000000\": 0}}";
   text.append(kLimit - text.size(), ' ');
   Sandbox box;
   box.dir.write("desc.json", text);
   const auto start = std::chrono::steady_clock::now();
   const RunResult r = run_image(box, {"create", "desc.json", "new.bin"});
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_EQ(r.errors,
             "zel_eep_image: desc.json: byte " + std::to_string(duplicate_end) + ": duplicate key 'k000000'\n");
   EXPECT_EQ(r.status, 2);
   // Well under a second on an idle host (the bound leaves room for a loaded
   // one); the emulator and the sanitizers run
   // many times slower, a look-up per key over all keys far slower still.
   EXPECT_LT(seconds, kSampleLongRuns ? 30.0 : 6.0);

   box.dir.write("desc.json", text + " ");
   EXPECT_EQ(run_image(box, {"create", "desc.json", "new.bin"}).errors,
             "zel_eep_image: desc.json: longer than 1048576 bytes\n");
   EXPECT_FALSE(box.dir.exists("new.bin"));
}

TEST(ImageBoundaries, OutputThatCannotBeWrittenIsBadInputWhatever)
{
   Sandbox box;
   box.set_eeprom(production_image().break_crc(kListSystem));
   RunOptions options;
   options.stdout_path = "/dev/full";
   // "check" of a damaged image would exit 1 if its output had been written.
   const std::vector<std::string> commands[] = {
      {"show", kEepromFile}, {"show", "--json", kEepromFile}, {"check", kEepromFile}, {"-h"}, {"--help"},
   };
   for (const std::vector<std::string> & args : commands)
   {
      SCOPED_TRACE(args.front() + " " + args.back());
      const RunResult r = run_image(box, args, options);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.errors, "zel_eep_image: standard output: write error\n");
   }
}
}  // namespace
