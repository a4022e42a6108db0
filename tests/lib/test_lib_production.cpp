// Production through the library: an erased unit programmed in one commit,
// from the production template with the unit's own identity or from a whole
// image, then read back through a second handle, every field's text as
// zel_eep_image show prints it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib_support.h"
#include "simulated_device.h"

namespace
{
// The template is read from the source tree that ZEL_SOURCE_DIR names, so the fresh case depends
// on that file being there.
const std::string kTemplate = std::string(ZEL_SOURCE_DIR) + "/image/examples/production.json";

std::string file_text(const std::string & path)
{
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

// Joins each list's bytes from its CRC offset up to its end, in kLists order, so only list bytes
// are compared and any bytes outside the lists may differ between the programmed device and
// programmed_unit().
std::vector<uint8_t> lists_of(const std::vector<uint8_t> & bytes)
{
   std::vector<uint8_t> lists;
   for (const ListRange & list : kLists)
   {
      lists.insert(lists.end(), bytes.begin() + list.crc, bytes.begin() + list.end);
   }
   return lists;
}

// The field values zel_eep_image show prints, in its order: each list's
// lines after its CRC line, the value from the column after the labels.
std::vector<std::string> shown_values(const std::string & show)
{
   // Field lines start with two spaces and are not the CRC line; each value starts at column 22,
   // and a line no longer than that gives an empty value.
   constexpr size_t kValueColumn = 22U;
   std::vector<std::string> values;
   std::istringstream lines(show);
   for (std::string line; std::getline(lines, line);)
   {
      if ((line.rfind("  ", 0U) == 0U) && (line.rfind("  CRC:", 0U) != 0U))
      {
         values.push_back((line.size() > kValueColumn) ? line.substr(kValueColumn) : "");
      }
   }
   return values;
}

struct ProgramCase
{
   const char * name;
   bool fresh;  // the template and the unit's identity, else a whole image
};

void PrintTo(const ProgramCase & c, std::ostream * os)
{
   *os << c.name;
}

using LibDeviceProduction = DeviceTestWithParam<ProgramCase>;

TEST_P(LibDeviceProduction, ProgramsAnErasedUnitAndReadsItBack)
{
   const ProgramCase & c = GetParam();
   // Every byte is 0xFF, which the library reports as an erased system list before anything is
   // staged.
   SimulatedDevice device(EepromImage(kEepromSize, 0xFFU));
   const std::string conf = device.sandbox().dir.path(kConfigFile);
   Handle writer = open_device(conf);
   ASSERT_EQ(zel_eep_read(writer.get()), ZEL_EEP_OK);
   EXPECT_EQ(zel_eep_list_state(writer.get(), "system"), ZEL_EEP_LIST_ERASED);

   // A whole image rewrites identity fields, so it is committed with ZEL_EEP_IDENTITY; the fresh
   // case replaces that flag with ZEL_EEP_FRESH alone.
   unsigned flags = ZEL_EEP_IDENTITY;
   if (c.fresh)
   {
      const std::string json = file_text(kTemplate);
      ASSERT_EQ(zel_eep_set_description(writer.get(), json.data(), json.size(), "production.json"), ZEL_EEP_OK)
         << zel_eep_message(writer.get());
      // Fields are named both with and without their list; the values must match programmed_unit()
      // for both cases to end in the same lists.
      for (const auto & [field, value] : {std::pair<const char *, const char *>{"system.extsrn", "129876543210"},
                                          {"productiondate", "13.12.2026"},
                                          {"intsrn", "IS777"}})
      {
         ASSERT_EQ(zel_eep_set(writer.get(), field, value), ZEL_EEP_OK)
            << field << ": " << zel_eep_message(writer.get());
      }
      flags = ZEL_EEP_FRESH;
   }
   else
   {
      const std::vector<uint8_t> image = programmed_unit().bytes;
      ASSERT_EQ(zel_eep_set_image(writer.get(), image.data(), image.size()), ZEL_EEP_OK)
         << zel_eep_message(writer.get());
   }
   // Both ways of programming must give the same commit result, 7, and take the lock for exactly
   // one write.
   EXPECT_EQ(zel_eep_commit(writer.get(), flags), 7) << zel_eep_message(writer.get());
   EXPECT_EQ(count_lines(device.log_lines(), "lock write vmkd"), 1U);
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_TRUE(same_bytes(lists_of(device.image()), lists_of(programmed_unit().bytes)));

   // A second handle reads the device anew, so what follows checks the written bytes rather than
   // the writer's staged state.
   Handle reader = open_device(conf);
   ASSERT_EQ(zel_eep_read(reader.get()), ZEL_EEP_OK);
   for (const char * list :
        {"table_ident", "system", "updaterequsb", "updatereqdf", "updatereqtftp", "updatestatus", "ecuupdate"})
   {
      EXPECT_EQ(zel_eep_list_state(reader.get(), list), ZEL_EEP_LIST_OK) << list;
   }
   // The image tool's show output is the reference for every field's text.
   const RunResult show = device.sandbox().run({"show"},
                                               []
                                               {
                                                  RunOptions options;
                                                  options.program = ZEL_IMAGE_TEST_PROGRAM;
                                                  return options;
                                               }());
   ASSERT_EQ(show.status, 0) << show.errors;
   const std::vector<std::string> shown = shown_values(show.output);
   std::vector<std::string> got;
   // zel_eep_field_name returns null past the last field; the names must come in show's order,
   // since the two vectors are compared element by element.
   for (size_t index = 0U; zel_eep_field_name(index) != nullptr; ++index)
   {
      got.push_back(text_of(reader.get(), zel_eep_field_name(index)));
   }
   EXPECT_EQ(got, shown);
   // A bare name and a list-qualified name reach the values staged above.
   EXPECT_EQ(text_of(reader.get(), "extsrn"), "129876543210");
   EXPECT_EQ(text_of(reader.get(), "system.intsrn"), "IS777");
}

// fresh true takes the template plus the unit's identity; false stages programmed_unit() as a
// whole image.
const ProgramCase kProgramCases[] = {{"FromTemplate", true}, {"FromImage", false}};

INSTANTIATE_TEST_SUITE_P(, LibDeviceProduction, testing::ValuesIn(kProgramCases),
                         [](const testing::TestParamInfo<ProgramCase> & info) { return info.param.name; });
}  // namespace
