// What is staged is what the commit writes, on an image file's handle (the
// same staging and commit as the controller's): a dry run keeps what is
// staged, a read and a commit drop it, a fresh start and an image never
// go together, each value is checked when it is staged while a unit's
// out-of-bound value that nobody names stays writable around, and files of
// a wrong size are bad input. Every message is one line in the library's
// words. Beside it: the buffers' exact sizes, the damaged list's get and
// every null pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "lib_support.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// One call of a case, on the handle of the case's image file, and its result;
// message: a text the handle's message then holds (nullptr: not looked at).
struct Step
{
   const char * what;
   std::function<int(zel_eep *, const TempDir &)> call;
   int result;
   const char * message = nullptr;
};

Step read_step(const int result = ZEL_EEP_OK)
{
   return {"read", [](zel_eep * e, const TempDir &) { return zel_eep_read(e); }, result};
}

Step set_step(const char * field, const char * value, const int result, const char * message = nullptr)
{
   return {"set", [field, value](zel_eep * e, const TempDir &) { return zel_eep_set(e, field, value); }, result,
           message};
}

Step commit_step(const unsigned flags, const int result, const char * message = nullptr)
{
   return {"commit", [flags](zel_eep * e, const TempDir &) { return zel_eep_commit(e, flags); }, result, message};
}

Step image_step(const std::function<Bytes()> & image, const int result)
{
   return {"set_image",
           [image](zel_eep * e, const TempDir &)
           {
              const Bytes bytes = image();
              return zel_eep_set_image(e, bytes.data(), bytes.size());
           },
           result};
}

Step fresh_step(const int result)
{
   return {"set_fresh", [](zel_eep * e, const TempDir &) { return zel_eep_set_fresh(e); }, result};
}

Step description_step(const char * json, const int result)
{
   return {"set_description",
           [json](zel_eep * e, const TempDir &)
           { return zel_eep_set_description(e, json, std::strlen(json), "d.json"); },
           result};
}

Step reseal_step(const char * list, const int result)
{
   return {"reseal", [list](zel_eep * e, const TempDir &) { return zel_eep_reseal(e, list); }, result};
}

// Another program rewrites the file between the calls.
Step rewrite_step(const std::function<Bytes()> & image)
{
   return {"rewrite the file",
           [image](zel_eep *, const TempDir & dir)
           {
              dir.write("unit.bin", image());
              return ZEL_EEP_OK;
           },
           ZEL_EEP_OK};
}

Bytes production()
{
   return production_image().bytes;
}

// A backup that differs from the unit in one list.
Bytes backup()
{
   return production_image().put_u8(258U, 1U).seal(kListReqDf).bytes;
}

Bytes counter_written()
{
   return production_image().put_u8(258U, 1U).put_le16(452U, 9U).seal(kListReqDf).seal(kListEcuUpdate).bytes;
}

EepromImage seven_images()
{
   return production_image().put_u8(323U, 7U).seal(kListUpdateStatus);
}

Bytes sized(const size_t size)
{
   Bytes bytes = production();
   bytes.resize(size, 0U);
   return bytes;
}

struct StagingCase
{
   const char * name;
   std::function<Bytes()> unit;  // the image file before
   std::vector<Step> steps;
   std::function<Bytes()> after;  // the image file after the last step
};

void PrintTo(const StagingCase & c, std::ostream * os)
{
   *os << c.name;
}

class LibStaging : public testing::TestWithParam<StagingCase>
{
};

TEST_P(LibStaging, CommitsWhatIsStaged)
{
   const StagingCase & c = GetParam();
   TempDir dir;
   dir.write("unit.bin", c.unit());
   Handle e = open_image(dir.path("unit.bin"));
   std::vector<int> results;
   std::vector<std::string> messages;
   {
      CapturedOutput output;
      for (const Step & step : c.steps)
      {
         results.push_back(step.call(e.get(), dir));
         messages.emplace_back(zel_eep_message(e.get()));
      }
      EXPECT_EQ(output.finish(), "");
   }
   for (size_t index = 0U; index < c.steps.size(); ++index)
   {
      const Step & step = c.steps[index];
      SCOPED_TRACE(std::to_string(index) + ": " + step.what);
      EXPECT_EQ(results[index], step.result) << messages[index];
      if (step.message != nullptr)
      {
         EXPECT_NE(messages[index].find(step.message), std::string::npos) << messages[index];
      }
      // One line, in the library's words, never the tools' options.
      EXPECT_EQ(messages[index].find('\n'), std::string::npos) << messages[index];
      EXPECT_EQ(messages[index].find("--"), std::string::npos) << messages[index];
      EXPECT_EQ(messages[index].find("zel_eep_image"), std::string::npos) << messages[index];
   }
   EXPECT_TRUE(same_bytes(dir.read_bytes("unit.bin"), c.after()));
}

const StagingCase kStagingCases[] = {
   // A fresh start and an image: refused in either order, nothing written.
   {"ImageThenFresh",
    production,
    {read_step(), image_step(backup, ZEL_EEP_OK), fresh_step(ZEL_EEP_E_INPUT), commit_step(0U, 1)},
    backup},
   {"ImageThenFreshCommit",
    production,
    {read_step(), image_step(backup, ZEL_EEP_OK), commit_step(ZEL_EEP_FRESH, ZEL_EEP_E_INPUT, "ZEL_EEP_FRESH")},
    production},
   {"ImageThenFreshCommitWithoutSnapshot",
    production,
    {image_step(backup, ZEL_EEP_OK), commit_step(ZEL_EEP_FRESH | ZEL_EEP_DRY_RUN, ZEL_EEP_E_INPUT),
     commit_step(ZEL_EEP_FRESH, ZEL_EEP_E_INPUT)},
    production},
   {"FreshThenImage",
    production,
    {read_step(), fresh_step(ZEL_EEP_OK), image_step(backup, ZEL_EEP_E_INPUT)},
    production},
   // A dry run shows what the commit after it writes.
   {"DryRunKeepsStaged",
    production,
    {read_step(), set_step("udreqdf", "1", ZEL_EEP_OK), set_step("ecuudcounter", "9", ZEL_EEP_OK),
     commit_step(ZEL_EEP_DRY_RUN, 2), commit_step(0U, 2)},
    counter_written},
   {"DryRunWithoutSnapshotKeepsStaged",
    production,
    {set_step("udreqdf", "1", ZEL_EEP_OK), set_step("ecuudcounter", "9", ZEL_EEP_OK), commit_step(ZEL_EEP_DRY_RUN, 2),
     commit_step(ZEL_EEP_DRY_RUN, 2), commit_step(0U, 2)},
    counter_written},
   // A commit drops what it staged, also when nothing differed; a read drops it.
   {"CommitWithoutChangeDropsStaged",
    production,
    {read_step(), set_step("udreqdf", "0", ZEL_EEP_OK), commit_step(0U, 0), rewrite_step(backup), commit_step(0U, 0)},
    backup},
   {"ReadDropsStaged",
    production,
    {read_step(), set_step("udreqdf", "1", ZEL_EEP_OK), read_step(), commit_step(0U, 0)},
    production},
   // Unknown flags write nothing.
   {"UnknownFlags",
    production,
    {read_step(), set_step("udreqdf", "1", ZEL_EEP_OK), commit_step(0x8U, ZEL_EEP_E_INPUT, "flags"),
     commit_step(0x80000000U | ZEL_EEP_DRY_RUN, ZEL_EEP_E_INPUT)},
    production},
   // The number of images is checked when it is staged; a unit that holds
   // too many still takes every other change, in its own list too.
   {"NumImagesSixRefusedAtSet",
    production,
    {read_step(), set_step("updatestatus.numimages", "6", ZEL_EEP_E_INPUT, "numimages"),
     set_step("udreqdf", "1", ZEL_EEP_OK), commit_step(0U, 1)},
    backup},
   {"NumImagesSixRefusedWithoutSnapshot",
    production,
    {set_step("numimages", "6", ZEL_EEP_E_INPUT), set_step("numimages", "5", ZEL_EEP_OK),
     commit_step(ZEL_EEP_DRY_RUN, 1)},
    production},
   {"NumImagesSixInADescription",
    production,
    {read_step(), description_step(R"({"updatestatus": {"numimages": 6}})", ZEL_EEP_E_INPUT), commit_step(0U, 0)},
    production},
   {"UnitWithSevenImagesTakesOtherChanges",
    [] { return seven_images().bytes; },
    {read_step(), set_step("udreqdf", "1", ZEL_EEP_OK), commit_step(0U, 1)},
    [] { return seven_images().put_u8(258U, 1U).seal(kListReqDf).bytes; }},
   {"UnitWithSevenImagesTakesChangesInItsList",
    [] { return seven_images().bytes; },
    {set_step("image2status", "FLASHED", ZEL_EEP_OK), commit_step(0U, 1)},
    [] { return seven_images().put_le16(360U, 100U).seal(kListUpdateStatus).bytes; }},
   {"UnitWithSevenImagesRefusesSix",
    [] { return seven_images().bytes; },
    {read_step(), set_step("numimages", "6", ZEL_EEP_E_INPUT), commit_step(0U, 0)},
    [] { return seven_images().bytes; }},
   // Images that are refused when they are staged; what was staged stays.
   {"ImageDamaged",
    production,
    {read_step(), set_step("udreqdf", "1", ZEL_EEP_OK),
     image_step([] { return production_image().break_crc(kListEcuUpdate).bytes; }, ZEL_EEP_E_INPUT),
     commit_step(0U, 1)},
    backup},
   {"ImageTooShort", production, {image_step([] { return sized(kEepromSize - 1U); }, ZEL_EEP_E_INPUT)}, production},
   {"ImageTooLong", production, {image_step([] { return sized(65537U); }, ZEL_EEP_E_INPUT)}, production},
   {"DescriptionAfterImage",
    production,
    {read_step(), image_step(backup, ZEL_EEP_OK), description_step("{}", ZEL_EEP_E_INPUT), commit_step(0U, 1)},
    backup},
   // A list resealed on the snapshot is written with its checksum.
   {"ResealAfterRead",
    [] { return production_image().break_crc(kListReqDf).bytes; },
    {read_step(), reseal_step("updatereqdf", 1), commit_step(0U, 1)},
    production},
   {"ResealValidList", production, {read_step(), reseal_step("updatereqdf", 0), commit_step(0U, 0)}, production},
   // An image file of a size outside an image's bounds is bad input.
   {"FileTooShort",
    [] { return sized(kEepromSize - 1U); },
    {read_step(ZEL_EEP_E_INPUT), set_step("udreqdf", "1", ZEL_EEP_OK), commit_step(0U, ZEL_EEP_E_INPUT)},
    [] { return sized(kEepromSize - 1U); }},
   {"FileTooLong",
    [] { return sized(65537U); },
    {read_step(ZEL_EEP_E_INPUT), set_step("udreqdf", "1", ZEL_EEP_OK), commit_step(0U, ZEL_EEP_E_INPUT)},
    [] { return sized(65537U); }},
   // Messages name the library's flags and functions.
   {"IdentityNamesTheFlag",
    production,
    {read_step(), set_step("intsrn", "X", ZEL_EEP_OK), commit_step(0U, ZEL_EEP_E_IDENTITY, "ZEL_EEP_IDENTITY")},
    production},
   {"DamagedListNamesTheFunctions",
    [] { return production_image().break_crc(kListEcuUpdate).bytes; },
    {set_step("ecuudcounter", "9", ZEL_EEP_OK), commit_step(0U, ZEL_EEP_E_DAMAGED, "zel_eep_reseal")},
    [] { return production_image().break_crc(kListEcuUpdate).bytes; }},
};

INSTANTIATE_TEST_SUITE_P(, LibStaging, testing::ValuesIn(kStagingCases),
                         [](const testing::TestParamInfo<StagingCase> & info) { return info.param.name; });

// ---------------------------------------------------------------------------
// zel_eep_get: the text in a buffer of exactly its size, one byte short,
// and a field of a damaged or erased list, whose text is given as a
// failure.

struct GetCase
{
   const char * name;
   std::function<EepromImage()> unit;
   const char * field;
   size_t size;
   int result;
   const char * text;  // the buffer afterwards
};

void PrintTo(const GetCase & c, std::ostream * os)
{
   *os << c.name;
}

class LibGet : public testing::TestWithParam<GetCase>
{
};

EepromImage counter_ten()
{
   return production_image().put_le16(452U, 10U).seal(kListEcuUpdate);
}

TEST_P(LibGet, TextAndResult)
{
   const GetCase & c = GetParam();
   TempDir dir;
   dir.write("unit.bin", c.unit().bytes);
   Handle e = open_image(dir.path("unit.bin"));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   std::vector<char> buffer(c.size + 1U, '#');
   EXPECT_EQ(zel_eep_get(e.get(), c.field, buffer.data(), c.size), c.result) << zel_eep_message(e.get());
   EXPECT_STREQ(buffer.data(), c.text);
   EXPECT_EQ(buffer[c.size], '#') << "written past the buffer";
   EXPECT_EQ((c.result < 0), (std::string(zel_eep_message(e.get())) != ""));
}

const GetCase kGetCases[] = {
   {"ExactSize", counter_ten, "ecuudcounter", 3U, 2, "10"},
   {"OneByteShort", counter_ten, "ecuudcounter", 2U, ZEL_EEP_E_SPACE, "1"},
   {"DamagedList", [] { return counter_ten().break_crc(kListEcuUpdate); }, "ecuudcounter", 3U, ZEL_EEP_E_DAMAGED, "10"},
   {"DamagedListOneByteShort", [] { return counter_ten().break_crc(kListEcuUpdate); }, "ecuudcounter", 2U,
    ZEL_EEP_E_SPACE, "1"},
   {"ErasedList",
    [] {
       return production_image().put(256U, {0xFFU, 0xFFU, 0xFFU});
    },
    "udreqdf", 8U, ZEL_EEP_E_DAMAGED, "255"},
   {"AnotherListDamaged", [] { return counter_ten().break_crc(kListReqDf); }, "ecuupdate.ecuudcounter", 3U, 2, "10"},
};

INSTANTIATE_TEST_SUITE_P(, LibGet, testing::ValuesIn(kGetCases),
                         [](const testing::TestParamInfo<GetCase> & info) { return info.param.name; });

// The snapshot in a buffer of exactly its size and one byte short; the last
// commit's changes up to, and not at, their count.
TEST(LibBuffers, ExactSizesAndIndices)
{
   TempDir dir;
   dir.write("unit.bin", production());
   Handle e = open_image(dir.path("unit.bin"));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   Bytes snapshot(kEepromSize, 0U);
   EXPECT_EQ(zel_eep_snapshot(e.get(), snapshot.data(), kEepromSize), static_cast<int>(kEepromSize));
   EXPECT_TRUE(same_bytes(snapshot, production()));
   EXPECT_EQ(zel_eep_snapshot(e.get(), snapshot.data(), kEepromSize - 1U), ZEL_EEP_E_SPACE);

   ASSERT_EQ(zel_eep_set(e.get(), "udreqdf", "1"), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_commit(e.get(), 0U), 1);
   ASSERT_EQ(zel_eep_change_count(e.get()), 1);
   const char * field = nullptr;
   EXPECT_EQ(zel_eep_change(e.get(), 0U, &field, nullptr, nullptr), ZEL_EEP_OK);
   EXPECT_STREQ(field, "updatereqdf.udreqdf");
   EXPECT_EQ(zel_eep_change(e.get(), 1U, &field, nullptr, nullptr), ZEL_EEP_E_STATE);
   Bytes base(kEepromSize, 0U);
   EXPECT_EQ(zel_eep_commit_base(e.get(), base.data(), kEepromSize), static_cast<int>(kEepromSize));
   EXPECT_TRUE(same_bytes(base, production()));
   EXPECT_EQ(zel_eep_commit_base(e.get(), base.data(), kEepromSize - 1U), ZEL_EEP_E_SPACE);
}

// ---------------------------------------------------------------------------
// Every pointer argument is checked: a null handle is E_STATE, any other
// null pointer a call needs E_INPUT, and neither crashes nor prints; the
// handle works on afterwards.

struct NullCase
{
   const char * name;
   std::function<int(zel_eep *)> call;
   int result;
};

void PrintTo(const NullCase & c, std::ostream * os)
{
   *os << c.name;
}

class LibNullPointer : public testing::TestWithParam<NullCase>
{
};

TEST_P(LibNullPointer, RefusedNotCrashed)
{
   const NullCase & c = GetParam();
   TempDir dir;
   dir.write("unit.bin", production());
   Handle e = open_image(dir.path("unit.bin"));
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(e.get(), "udreqdf", "1"), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_commit(e.get(), ZEL_EEP_DRY_RUN), 1);
   CapturedOutput output;
   const int result = c.call(e.get());
   EXPECT_EQ(output.finish(), "");
   EXPECT_EQ(result, c.result);
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), 1) << zel_eep_message(e.get());
   EXPECT_TRUE(same_bytes(dir.read_bytes("unit.bin"), backup()));
}

const NullCase kNullCases[] = {
   {"OpenOut", [](zel_eep *) { return zel_eep_open(nullptr, nullptr); }, ZEL_EEP_E_INPUT},
   {"OpenImageOut", [](zel_eep *) { return zel_eep_open_image(nullptr, "unit.bin"); }, ZEL_EEP_E_INPUT},
   {"GetField", [](zel_eep * e) { return zel_eep_get(e, nullptr, nullptr, 0U); }, ZEL_EEP_E_INPUT},
   {"GetBuffer", [](zel_eep * e) { return zel_eep_get(e, "udreqdf", nullptr, 16U); }, ZEL_EEP_E_INPUT},
   {"ListState", [](zel_eep * e) { return zel_eep_list_state(e, nullptr); }, ZEL_EEP_E_INPUT},
   {"SnapshotBuffer", [](zel_eep * e) { return zel_eep_snapshot(e, nullptr, 4096U); }, ZEL_EEP_E_INPUT},
   {"SetField", [](zel_eep * e) { return zel_eep_set(e, nullptr, "1"); }, ZEL_EEP_E_INPUT},
   {"SetValue", [](zel_eep * e) { return zel_eep_set(e, "udreqdf", nullptr); }, ZEL_EEP_E_INPUT},
   {"SetImage", [](zel_eep * e) { return zel_eep_set_image(e, nullptr, kEepromSize); }, ZEL_EEP_E_INPUT},
   {"SetDescription", [](zel_eep * e) { return zel_eep_set_description(e, nullptr, 2U, "d"); }, ZEL_EEP_E_INPUT},
   {"Reseal", [](zel_eep * e) { return zel_eep_reseal(e, nullptr); }, ZEL_EEP_E_INPUT},
   {"CommitBaseBuffer", [](zel_eep * e) { return zel_eep_commit_base(e, nullptr, 4096U); }, ZEL_EEP_E_INPUT},
   {"ChangeOutputs", [](zel_eep * e) { return zel_eep_change(e, 0U, nullptr, nullptr, nullptr); }, ZEL_EEP_OK},
   {"PathKind",
    [](zel_eep * e)
    { return (zel_eep_path(e, static_cast<zel_eep_path_kind>(7)) == nullptr) ? ZEL_EEP_E_INPUT : ZEL_EEP_OK; },
    ZEL_EEP_E_INPUT},
   {"HandleRead", [](zel_eep *) { return zel_eep_read(nullptr); }, ZEL_EEP_E_STATE},
   {"HandleCommitBase", [](zel_eep *) { return zel_eep_commit_base(nullptr, nullptr, 0U); }, ZEL_EEP_E_STATE},
   {"HandleLock", [](zel_eep *) { return zel_eep_lock(nullptr); }, ZEL_EEP_E_STATE},
};

INSTANTIATE_TEST_SUITE_P(, LibNullPointer, testing::ValuesIn(kNullCases),
                         [](const testing::TestParamInfo<NullCase> & info) { return info.param.name; });
}  // namespace
