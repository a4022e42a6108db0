// Memory that runs out in the middle of a call: every allocation of an
// open, a read, a description and a commit fails in turn, and each time
// the call returns ZEL_EEP_E_NOMEM, prints nothing, writes nothing and
// leaves no lock behind, so that the same call succeeds once memory is
// back. The program's allocator is replaced here: while a call runs it
// fails the chosen allocation, and is the C library's otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "lib_support.h"

namespace
{
// The allocation that fails, counted from 0 while a call runs; negative:
// none (nothing is counted).
long g_failing = -1;
long g_counted = 0;

void * allocate(const std::size_t size) noexcept
{
   if ((g_failing >= 0) && (g_counted++ == g_failing))
   {
      return nullptr;
   }
   return std::malloc((size == 0U) ? 1U : size);
}

void * allocate_or_throw(const std::size_t size)
{
   void * const memory = allocate(size);
   if (memory == nullptr)
   {
      throw std::bad_alloc();
   }
   return memory;
}
}  // namespace

void * operator new(const std::size_t size)
{
   return allocate_or_throw(size);
}

void * operator new[](const std::size_t size)
{
   return allocate_or_throw(size);
}

void * operator new(const std::size_t size, const std::nothrow_t &) noexcept
{
   return allocate(size);
}

void * operator new[](const std::size_t size, const std::nothrow_t &) noexcept
{
   return allocate(size);
}

void operator delete(void * memory) noexcept
{
   std::free(memory);
}

void operator delete[](void * memory) noexcept
{
   std::free(memory);
}

void operator delete(void * memory, std::size_t) noexcept
{
   std::free(memory);
}

void operator delete[](void * memory, std::size_t) noexcept
{
   std::free(memory);
}

namespace
{
struct MemoryCase
{
   const char * name;
   bool image;                                        // an image file's handle, else the controller's EEPROM
   std::function<void(zel_eep *)> prepare;            // before memory can run out
   std::function<int(zel_eep *, const char *)> call;  // with the configuration's path
   int result;                                        // with memory enough
   bool writes;                                       // the call writes udreqdf=1
};

void PrintTo(const MemoryCase & c, std::ostream * os)
{
   *os << c.name;
}

class LibMemory : public testing::TestWithParam<MemoryCase>
{
};

void stage_update(zel_eep * e)
{
   ASSERT_EQ(zel_eep_read(e), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(e, "udreqdf", "1"), ZEL_EEP_OK);
}

// Lists and fields, as a production program gives them.
const char * const kDescription = R"({"system": {"intsrn": "IS0001"}, "updatereqdf": {"udreqdf": 1},
  "updatestatus": {"method": "NONE", "numimages": 2, "image1name": "kernel", "image2name": "rootfs"}})";

TEST_P(LibMemory, EveryAllocationFailsInTurn)
{
   const MemoryCase & c = GetParam();
   const EepromImage written = production_image().put_u8(258U, 1U).seal(kListReqDf);
   long failing = 0;
   for (bool reached = true; reached; ++failing)
   {
      SCOPED_TRACE("allocation " + std::to_string(failing));
      Sandbox box;
      box.set_eeprom(production_image());
      box.set_lock("locked\n");
      const std::string conf = box.dir.path(kConfigFile);
      zel_eep * e = nullptr;
      ASSERT_EQ(c.image ? zel_eep_open_image(&e, box.dir.path(kEepromFile).c_str()) : zel_eep_open(&e, conf.c_str()),
                ZEL_EEP_OK);
      Handle handle(e);
      c.prepare(e);
      CapturedOutput output;
      g_counted = 0;
      g_failing = failing;
      const int result = c.call(e, conf.c_str());
      g_failing = -1;
      reached = g_counted > failing;
      EXPECT_EQ(output.finish(), "");
      if (!reached)
      {
         // Past the call's last allocation: it succeeds.
         EXPECT_EQ(result, c.result) << zel_eep_message(e);
         break;
      }
      EXPECT_EQ(result, ZEL_EEP_E_NOMEM) << zel_eep_message(e);
      EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
      EXPECT_EQ(box.lock(), "locked\n");
      // Nothing left held or half staged: the call succeeds now.
      EXPECT_EQ(c.call(e, conf.c_str()), c.result) << zel_eep_message(e);
      EXPECT_TRUE(same_bytes(box.eeprom(), (c.writes ? written : production_image()).bytes));
      if (HasFailure())
      {
         break;
      }
   }
   EXPECT_GT(failing, 1) << "the call allocated nothing";
}

const MemoryCase kMemoryCases[] = {
   {"OpenAndRead", false, [](zel_eep *) {},
    [](zel_eep *, const char * conf)
    {
       zel_eep * e = nullptr;
       const int opened = zel_eep_open(&e, conf);
       // Out of memory, the open leaves no handle.
       const bool handle_left = (opened == ZEL_EEP_E_NOMEM) && (e != nullptr);
       const int result = (opened == ZEL_EEP_OK) ? zel_eep_read(e) : opened;
       zel_eep_close(e);
       return handle_left ? ZEL_EEP_E_STATE : result;
    },
    ZEL_EEP_OK, false},
   {"Read", false, [](zel_eep *) {}, [](zel_eep * e, const char *) { return zel_eep_read(e); }, ZEL_EEP_OK, false},
   {"ReadImageFile", true, [](zel_eep *) {}, [](zel_eep * e, const char *) { return zel_eep_read(e); }, ZEL_EEP_OK,
    false},
   {"Description", false, [](zel_eep * e) { ASSERT_EQ(zel_eep_read(e), ZEL_EEP_OK); },
    [](zel_eep * e, const char *)
    { return zel_eep_set_description(e, kDescription, std::strlen(kDescription), "unit.json"); },
    ZEL_EEP_OK, false},
   {"Commit", false, stage_update, [](zel_eep * e, const char *) { return zel_eep_commit(e, 0U); }, 1, true},
   {"CommitImageFile", true, stage_update, [](zel_eep * e, const char *) { return zel_eep_commit(e, 0U); }, 1, true},
   {"CommitWithoutSnapshot", false, [](zel_eep * e) { ASSERT_EQ(zel_eep_set(e, "udreqdf", "1"), ZEL_EEP_OK); },
    [](zel_eep * e, const char *) { return zel_eep_commit(e, 0U); }, 1, true},
};

INSTANTIATE_TEST_SUITE_P(, LibMemory, testing::ValuesIn(kMemoryCases),
                         [](const testing::TestParamInfo<MemoryCase> & info) { return info.param.name; });
}  // namespace
