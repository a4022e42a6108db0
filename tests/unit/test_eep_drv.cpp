// Lower half of the EEPROM interface layer: chunked transfers through the
// registered callbacks, the service trigger, checksum steps and the
// byte-order converters. Every test works through a driver record of its
// own; the callbacks get the context registered with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ivif_eep_drv.h"
#include "zel_types.h"

namespace
{
// One callback or trigger call as the fakes saw it.
struct Event
{
   // Which fake produced the event; transfers and triggers share one list, so their interleaving
   // stays visible.
   char kind;  // 'R' read, 'W' write, 'T' trigger
   uint32_t address;
   uint32_t length;
   const uint8_t * buffer;
   // Trigger argument, set only for 'T' events.
   uint16_t trigger_type;
   // Context the callback received; trigger events store null because the trigger gets none.
   const void * context;
};

// What the tests register as the callbacks' context.
int g_context = 0;

// Every read, write and trigger call, in call order.
std::vector<Event> g_events;
// Counts reads and writes together, so a failure position counts across both directions.
int g_transfer_calls = 0;
int g_fail_on_call = -1;  // 0-based transfer call that fails, -1 for none
// Value the selected call returns; every other call returns C_NO_ERR.
int32_t g_fail_result = C_NOACT;

// Records the call first, so a failing call still appears as the last event. It then fails only
// when the running call count equals g_fail_on_call.
int32_t fake_transfer(const void * context, char kind, uint32_t address, uint32_t length, const uint8_t * buffer)
{
   g_events.push_back({kind, address, length, buffer, 0U, context});
   const int call = g_transfer_calls++;
   return (call == g_fail_on_call) ? g_fail_result : C_NO_ERR;
}

int32_t fake_read(void * context, uint32_t address, uint32_t length, uint8_t * buffer)
{
   return fake_transfer(context, 'R', address, length, buffer);
}

int32_t fake_write(void * context, uint32_t address, uint32_t length, const uint8_t * buffer)
{
   return fake_transfer(context, 'W', address, length, buffer);
}

// A second pair, to tell which registration a transfer reached.
int g_other_calls = 0;
// Counts calls without recording events, so a transfer that reaches this pair leaves g_events and
// g_transfer_calls untouched.
int32_t other_read(void *, uint32_t, uint32_t, uint8_t *)
{
   ++g_other_calls;
   return C_NO_ERR;
}
int32_t other_write(void *, uint32_t, uint32_t, const uint8_t *)
{
   ++g_other_calls;
   return C_NO_ERR;
}

// Records the trigger type with no address, length or context.
void fake_trigger(uint16_t type)
{
   g_events.push_back({'T', 0U, 0U, nullptr, type, nullptr});
}

struct CrcCall
{
   uint32_t length;
   const uint8_t * data;
   uint16_t * crc;
   // Register value on entry, before this call adds the length.
   uint16_t crc_seen;
};
std::vector<CrcCall> g_crc_calls;
int32_t g_crc_result = C_NO_ERR;

// Records its arguments and adds the length to the register, so that the
// register visibly travels from call to call.
int32_t fake_crc(uint32_t length, const uint8_t * data, uint16_t * crc)
{
   g_crc_calls.push_back({length, data, crc, *crc});
   *crc = static_cast<uint16_t>(*crc + length);
   return g_crc_result;
}

// All fake state is global and outlives a test. The fixtures call this in SetUp, and the looping
// tests call it before each case.
void reset_fakes()
{
   g_events.clear();
   g_transfer_calls = 0;
   g_fail_on_call = -1;
   g_fail_result = C_NOACT;
   g_other_calls = 0;
   g_crc_calls.clear();
   g_crc_result = C_NO_ERR;
}

// Lets one loop drive both directions; the write path receives the same buffer as read-only data.
int32_t transfer(const T_IVIF_EepDriver & driver, char kind, uint32_t address, uint32_t length, uint8_t * buffer)
{
   return (kind == 'R') ? IVIF_eep_drv_read(driver, address, length, buffer)
                        : IVIF_eep_drv_write(driver, address, length, buffer);
}

// Registers the fakes in little-endian mode with the trigger switched off, so each test turns on
// the trigger it needs.
class EepChunking : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      reset_fakes();
      ASSERT_EQ(IVIF_eep_drv_init(driver, &fake_read, &fake_write, &fake_crc, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN),
                C_NO_ERR);
      // A null trigger switches the trigger off, as NullTriggerSwitchesTriggerOff shows.
      ASSERT_EQ(IVIF_eep_ssv_init(driver, nullptr, 0U), C_NO_ERR);
   }

   // Leaves the record with no trigger and no callbacks after each test.
   void TearDown() override
   {
      (void)IVIF_eep_ssv_init(driver, nullptr, 0U);
      (void)IVIF_eep_drv_init(driver, nullptr, nullptr, nullptr, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN);
   }

   // The record that every call of one test goes through.
   T_IVIF_EepDriver driver;
   // Transfers are checked by the buffer pointers passed on, never by the buffer's contents.
   uint8_t buffer[256] = {};
};

struct Chunk
{
   uint32_t address;
   uint32_t length;
   // Offset from the buffer start; the callback gets a pointer into the caller's buffer, for
   // example buffer + 64 for the third chunk of a 70-byte transfer.
   uint32_t offset;  // into the caller's buffer
};

TEST_F(EepChunking, SplitsTransfersIntoChunksWithTriggerAfterEach)
{
   struct Case
   {
      uint32_t address;
      uint32_t length;
      std::vector<Chunk> chunks;
   };
   // Chunks are at most 32 bytes and follow the start address, not 32-byte boundaries. So 70 bytes
   // at 100 become 32 at 100, 32 at 132 and 6 at 164. Likewise, 32 bytes make one chunk, 33 make
   // 32 + 1, and 91 at 129 become 32, 32 and 27.
   const Case cases[] = {
      {100U, 70U, {{100U, 32U, 0U}, {132U, 32U, 32U}, {164U, 6U, 64U}}},
      {0U, 32U, {{0U, 32U, 0U}}},
      {0U, 33U, {{0U, 32U, 0U}, {32U, 1U, 32U}}},
      {448U, 1U, {{448U, 1U, 0U}}},
      {60U, 64U, {{60U, 32U, 0U}, {92U, 32U, 32U}}},
      {129U, 91U, {{129U, 32U, 0U}, {161U, 32U, 32U}, {193U, 27U, 64U}}},
   };
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 0xA55AU);

   // Both directions must split and trigger the same way.
   for (const char kind : {'R', 'W'})
   {
      for (const Case & c : cases)
      {
         SCOPED_TRACE(std::string(1, kind) + " " + std::to_string(c.length) + " bytes at " + std::to_string(c.address));
         reset_fakes();
         EXPECT_EQ(transfer(driver, kind, c.address, c.length, buffer), C_NO_ERR);
         // Each chunk is followed by exactly one trigger, so three chunks give six events in the
         // order call, trigger, call, trigger, call, trigger.
         ASSERT_EQ(g_events.size(), 2U * c.chunks.size());
         for (size_t i = 0; i < c.chunks.size(); ++i)
         {
            const Event & call = g_events[2U * i];
            EXPECT_EQ(call.kind, kind) << "chunk " << i;
            EXPECT_EQ(call.address, c.chunks[i].address) << "chunk " << i;
            EXPECT_EQ(call.length, c.chunks[i].length) << "chunk " << i;
            EXPECT_EQ(call.buffer, buffer + c.chunks[i].offset) << "chunk " << i;
            // Every chunk passes on the context registered at init.
            EXPECT_EQ(call.context, &g_context) << "chunk " << i;
            const Event & trigger = g_events[2U * i + 1U];
            EXPECT_EQ(trigger.kind, 'T') << "after chunk " << i;
            EXPECT_EQ(trigger.trigger_type, 0xA55AU) << "after chunk " << i;
         }
      }
   }
}

// A zero length returns C_NOACT before any callback or trigger runs.
TEST_F(EepChunking, ZeroLengthCallsNothingAndFails)
{
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 1U);
   for (const char kind : {'R', 'W'})
   {
      SCOPED_TRACE(std::string(1, kind));
      reset_fakes();
      EXPECT_EQ(transfer(driver, kind, 100U, 0U, buffer), C_NOACT);
      EXPECT_TRUE(g_events.empty());
   }
}

TEST_F(EepChunking, FailingChunkEndsTransferThere)
{
   // Whatever the callback reports, the transfer reports -8; no later chunk
   // is tried and no trigger runs for the failed chunk.
   const int32_t results[] = {C_NOACT, C_UNKNOWN_ERR, C_CHECKSUM, 1, 0x7FFFFFFF};
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 7U);

   for (const char kind : {'R', 'W'})
   {
      // The 70-byte transfer has three chunks, so each of them gets to fail once.
      for (int fail_on = 0; fail_on < 3; ++fail_on)
      {
         for (const int32_t result : results)
         {
            SCOPED_TRACE(std::string(1, kind) + " chunk " + std::to_string(fail_on) + " returns " +
                         std::to_string(result));
            reset_fakes();
            g_fail_on_call = fail_on;
            g_fail_result = result;
            // The failing results include nonzero codes of either sign, positive ones too.
            EXPECT_EQ(transfer(driver, kind, 100U, 70U, buffer), C_NOACT);
            // fail_on + 1 calls: the chunks before the failure plus the failing one.
            EXPECT_EQ(g_transfer_calls, fail_on + 1);
            // Each earlier chunk left a call and a trigger, the failed one only its call: failing
            // chunk 2 gives 2 · 2 + 1 = 5 events.
            ASSERT_EQ(g_events.size(), static_cast<size_t>(2 * fail_on + 1));
            EXPECT_EQ(g_events.back().kind, kind);
            // The last event is the failing chunk, at 100 plus 32 for each earlier chunk.
            EXPECT_EQ(g_events.back().address, 100U + 32U * static_cast<uint32_t>(fail_on));
         }
      }
   }
}

// The callback check for a direction happens before the first chunk, so a refused transfer leaves
// no event at all.
TEST_F(EepChunking, MissingCallbackFailsBeforeAnything)
{
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 1U);

   // Only the write callback registered: reads fail, writes still work.
   ASSERT_EQ(IVIF_eep_drv_init(driver, nullptr, &fake_write, &fake_crc, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN),
             C_NO_ERR);
   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 70U, buffer), C_NOACT);
   EXPECT_TRUE(g_events.empty());
   EXPECT_EQ(IVIF_eep_drv_write(driver, 0U, 4U, buffer), C_NO_ERR);
   // 4 bytes fit in one chunk, hence one call.
   EXPECT_EQ(g_transfer_calls, 1);

   // Only the read callback registered.
   reset_fakes();
   ASSERT_EQ(IVIF_eep_drv_init(driver, &fake_read, nullptr, &fake_crc, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN),
             C_NO_ERR);
   EXPECT_EQ(IVIF_eep_drv_write(driver, 0U, 70U, buffer), C_NOACT);
   EXPECT_TRUE(g_events.empty());
   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 4U, buffer), C_NO_ERR);
   EXPECT_EQ(g_transfer_calls, 1);

   // Nothing registered: a CRC step fails too.
   reset_fakes();
   // Init with all callbacks null still returns C_NO_ERR; the failure shows only when a callback
   // is used.
   ASSERT_EQ(IVIF_eep_drv_init(driver, nullptr, nullptr, nullptr, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN), C_NO_ERR);
   uint16_t crc = 0x1234U;
   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 1U, buffer), C_NOACT);
   EXPECT_EQ(IVIF_eep_drv_write(driver, 0U, 1U, buffer), C_NOACT);
   EXPECT_EQ(IVIF_eep_calc_crc(driver, 3U, buffer, &crc), C_NOACT);
   // A refused CRC step leaves the register as it was.
   EXPECT_EQ(crc, 0x1234U);
   EXPECT_TRUE(g_events.empty());
}

TEST_F(EepChunking, ReinitReplacesCallbacksButNotTrigger)
{
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 9U);
   // Registers the other pair in big-endian mode on the same record, without calling
   // IVIF_eep_ssv_init again.
   ASSERT_EQ(IVIF_eep_drv_init(driver, &other_read, &other_write, &fake_crc, &g_context, IVIF_EEP_CPU_BIG_ENDIAN),
             C_NO_ERR);

   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 40U, buffer), C_NO_ERR);
   EXPECT_EQ(IVIF_eep_drv_write(driver, 0U, 1U, buffer), C_NO_ERR);
   // 40 bytes are read as 32 + 8, plus one 1-byte write: three calls, all to the new pair.
   EXPECT_EQ(g_other_calls, 3);
   EXPECT_EQ(g_transfer_calls, 0);
   // The trigger registered before the re-init still runs after each chunk.
   ASSERT_EQ(g_events.size(), 3U);
   // Only triggers are recorded, since the other pair records nothing.
   for (const Event & e : g_events)
   {
      EXPECT_EQ(e.kind, 'T');
      EXPECT_EQ(e.trigger_type, 9U);
   }
}

TEST_F(EepChunking, NullTriggerSwitchesTriggerOff)
{
   (void)IVIF_eep_ssv_init(driver, &fake_trigger, 3U);
   // Re-registering with null returns C_NO_ERR and replaces the earlier trigger.
   EXPECT_EQ(IVIF_eep_ssv_init(driver, nullptr, 3U), C_NO_ERR);
   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 70U, buffer), C_NO_ERR);
   // 70 bytes give three reads and no trigger events.
   ASSERT_EQ(g_events.size(), 3U);
   for (const Event & e : g_events)
   {
      EXPECT_EQ(e.kind, 'R');
   }
}

// The fake adds the length to the register: 0x0100 + 5 = 0x0105, then + 2 = 0x0107.
TEST_F(EepChunking, CrcStepPassesArgumentsThrough)
{
   const uint8_t data[5] = {1U, 2U, 3U, 4U, 5U};
   uint16_t crc = 0x0100U;
   EXPECT_EQ(IVIF_eep_calc_crc(driver, 5U, data, &crc), C_NO_ERR);
   EXPECT_EQ(IVIF_eep_calc_crc(driver, 2U, data + 3, &crc), C_NO_ERR);
   ASSERT_EQ(g_crc_calls.size(), 2U);
   EXPECT_EQ(g_crc_calls[0].length, 5U);
   EXPECT_EQ(g_crc_calls[0].data, data);
   // The caller's register is handed on by its address.
   EXPECT_EQ(g_crc_calls[0].crc, &crc);
   EXPECT_EQ(g_crc_calls[0].crc_seen, 0x0100U);
   EXPECT_EQ(g_crc_calls[1].length, 2U);
   EXPECT_EQ(g_crc_calls[1].data, data + 3);
   EXPECT_EQ(g_crc_calls[1].crc_seen, 0x0105U);  // the register carried over
   EXPECT_EQ(crc, 0x0107U);
}

// Any result other than C_NO_ERR, positive 1 included, becomes C_NOACT, and the callback still ran
// exactly once.
TEST_F(EepChunking, CrcStepFailureBecomesNoAct)
{
   const int32_t results[] = {1, C_UNKNOWN_ERR, C_CONFIG, C_CHECKSUM};
   const uint8_t data[1] = {0x41U};
   for (const int32_t result : results)
   {
      SCOPED_TRACE(result);
      g_crc_calls.clear();
      g_crc_result = result;
      uint16_t crc = 0U;
      EXPECT_EQ(IVIF_eep_calc_crc(driver, 1U, data, &crc), C_NOACT);
      EXPECT_EQ(g_crc_calls.size(), 1U);
   }
}

// Converters. Values are compared as integers, so the expectations hold on
// CPUs of either byte order.
class EepConvert : public ::testing::Test
{
 protected:
   // Big-endian mode switches conversion on, unlike the little-endian set-up of EepChunking.
   void SetUp() override
   {
      reset_fakes();
      ASSERT_EQ(IVIF_eep_drv_init(driver, &fake_read, &fake_write, &fake_crc, &g_context, IVIF_EEP_CPU_BIG_ENDIAN),
                C_NO_ERR);
      ASSERT_EQ(IVIF_eep_ssv_init(driver, nullptr, 0U), C_NO_ERR);
   }

   void TearDown() override
   {
      (void)IVIF_eep_drv_init(driver, nullptr, nullptr, nullptr, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN);
   }

   T_IVIF_EepDriver driver;
};

// Types the swapping converter converts by size, and those it leaves as raw bytes.
constexpr uint8_t kConvertedTypes[] = {1U, 2U, 3U, 4U, 5U, 6U, 8U, 12U, 13U};
// Raw types return C_NOACT, and the unknown codes below, 0 included, return C_CONFIG, as
// RawAndInvalidTypesConvertNothing checks.
constexpr uint8_t kRawTypes[] = {7U, 9U, 10U, 11U, 14U, 15U, 16U, 17U, 18U, 19U};
constexpr uint8_t kInvalidTypes[] = {0U, 20U, 21U, 100U, 254U, 255U};

// The byte order is reversed according to the size given, whatever the type: 0x1020 becomes 0x2010
// and 0x11223344 becomes 0x44332211.
TEST_F(EepConvert, SwapsIntegerTypesBySize)
{
   for (const uint8_t type : kConvertedTypes)
   {
      SCOPED_TRACE("type " + std::to_string(type));

      const uint8_t byte = 0xABU;
      uint8_t byte_out = 0U;
      // A single byte is copied unchanged and still reports C_NO_ERR.
      EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, 1U, &byte, &byte_out), C_NO_ERR);
      EXPECT_EQ(byte_out, 0xABU);

      const uint16_t word = 0x1020U;
      uint16_t word_out = 0U;
      EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, 2U, &word, &word_out), C_NO_ERR);
      EXPECT_EQ(word_out, 0x2010U);
      // The source is only read; the swapped value goes to the destination alone.
      EXPECT_EQ(word, 0x1020U);

      const uint32_t dword = 0x11223344U;
      uint32_t dword_out = 0U;
      EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, 4U, &dword, &dword_out), C_NO_ERR);
      EXPECT_EQ(dword_out, 0x44332211U);
      EXPECT_EQ(dword, 0x11223344U);

      const uint64_t qword = 0x0102030405060708ULL;
      uint64_t qword_out = 0U;
      EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, 8U, &qword, &qword_out), C_NO_ERR);
      EXPECT_EQ(qword_out, 0x0807060504030201ULL);
      EXPECT_EQ(qword, 0x0102030405060708ULL);
   }
}

TEST_F(EepConvert, SwapsInPlace)
{
   uint64_t qword = 0x0102030405060708ULL;
   // The size decides the swap, not the type: an IV_TYPE_UINT32 call with size 8 still reverses
   // all eight bytes. Passing the same pointer as source and destination also works.
   EXPECT_EQ(IVIF_eep_fix_endianess(driver, IV_TYPE_UINT32, 8U, &qword, &qword), C_NO_ERR);
   EXPECT_EQ(qword, 0x0807060504030201ULL);

   uint32_t dword = 0x11223344U;
   EXPECT_EQ(IVIF_eep_fix_endianess(driver, IV_TYPE_UINT32, 4U, &dword, &dword), C_NO_ERR);
   EXPECT_EQ(dword, 0x44332211U);

   uint16_t word = 0x1020U;
   EXPECT_EQ(IVIF_eep_fix_endianess(driver, IV_TYPE_CRC, 2U, &word, &word), C_NO_ERR);
   EXPECT_EQ(word, 0x2010U);
}

// Only sizes 1, 2, 4 and 8 are converted; other sizes return C_CONFIG and write nothing.
TEST_F(EepConvert, RejectsSizesOtherThanOneTwoFourEight)
{
   const uint8_t source[16] = {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 9U, 10U, 11U, 12U, 13U, 14U, 15U, 16U};
   for (const uint8_t type : kConvertedTypes)
   {
      for (const uint32_t size : {0U, 3U, 5U, 6U, 7U, 9U, 16U})
      {
         SCOPED_TRACE("type " + std::to_string(type) + " size " + std::to_string(size));
         uint8_t destination[16];
         // The 0xEE fill reveals any byte written despite the error.
         std::memset(destination, 0xEE, sizeof(destination));
         EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, size, source, destination), C_CONFIG);
         EXPECT_EQ(std::vector<uint8_t>(destination, destination + 16), std::vector<uint8_t>(16, 0xEEU));
      }
   }
}

// Raw and unknown types fail even at sizes the converted types accept. A raw type at size 3 gives
// C_NOACT rather than C_CONFIG, so the type is judged before the size.
TEST_F(EepConvert, RawAndInvalidTypesConvertNothing)
{
   struct Group
   {
      const char * name;
      const uint8_t * types;
      size_t count;
      int32_t expected;
   };
   const Group groups[] = {
      {"raw", kRawTypes, sizeof(kRawTypes), C_NOACT},
      {"invalid", kInvalidTypes, sizeof(kInvalidTypes), C_CONFIG},
   };
   const uint8_t source[16] = {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 9U, 10U, 11U, 12U, 13U, 14U, 15U, 16U};
   for (const Group & group : groups)
   {
      for (size_t i = 0; i < group.count; ++i)
      {
         // Sizes the integer types accept and sizes they reject: neither matters here.
         for (const uint32_t size : {1U, 2U, 3U, 4U, 8U, 16U})
         {
            const uint8_t type = group.types[i];
            SCOPED_TRACE(std::string(group.name) + " type " + std::to_string(type) + " size " + std::to_string(size));
            uint8_t destination[16];
            std::memset(destination, 0xEE, sizeof(destination));
            EXPECT_EQ(IVIF_eep_fix_endianess(driver, type, size, source, destination), group.expected);
            EXPECT_EQ(std::vector<uint8_t>(destination, destination + 16), std::vector<uint8_t>(16, 0xEEU));
         }
      }
   }
}

// Little-endian mode returns C_NOACT for every type and size, even unknown types and size 3, so
// the mode is checked before the type and the size.
TEST_F(EepConvert, LittleEndianModeNeverConverts)
{
   ASSERT_EQ(IVIF_eep_drv_init(driver, &fake_read, &fake_write, &fake_crc, &g_context, IVIF_EEP_CPU_LITTLE_ENDIAN),
             C_NO_ERR);
   // The counter is 32 bits wide because an 8-bit counter would wrap from 255 to 0 and never end
   // the loop.
   for (uint32_t type = 0U; type <= 255U; ++type)
   {
      for (const uint32_t size : {1U, 2U, 3U, 4U, 8U})
      {
         SCOPED_TRACE("type " + std::to_string(type) + " size " + std::to_string(size));
         const uint64_t source = 0x0102030405060708ULL;
         uint64_t destination = 0xEEEEEEEEEEEEEEEEULL;
         EXPECT_EQ(IVIF_eep_fix_endianess(driver, static_cast<uint8_t>(type), size, &source, &destination), C_NOACT);
         EXPECT_EQ(destination, 0xEEEEEEEEEEEEEEEEULL);
      }
   }
}

// An unknown mode makes init return C_CONFIG, yet the callbacks are stored all the same and
// conversion is switched off.
TEST_F(EepConvert, UnknownModeKeepsCallbacksAndConvertsNothing)
{
   for (const uint8_t mode : {0U, 3U, 255U})
   {
      SCOPED_TRACE("mode " + std::to_string(mode));
      reset_fakes();
      EXPECT_EQ(IVIF_eep_drv_init(driver, &fake_read, &fake_write, &fake_crc, &g_context, mode), C_CONFIG);

      uint8_t buffer[4] = {};
      uint16_t crc = 0U;
      EXPECT_EQ(IVIF_eep_drv_read(driver, 10U, 4U, buffer), C_NO_ERR);
      EXPECT_EQ(IVIF_eep_drv_write(driver, 20U, 2U, buffer), C_NO_ERR);
      EXPECT_EQ(IVIF_eep_calc_crc(driver, 4U, buffer, &crc), C_NO_ERR);
      // Two calls, because the 4-byte read and the 2-byte write each fit in one chunk.
      EXPECT_EQ(g_transfer_calls, 2);
      EXPECT_EQ(g_crc_calls.size(), 1U);

      const uint16_t word = 0x1020U;
      uint16_t word_out = 0xEEEEU;
      // Conversion is off after the rejected mode, so nothing is written.
      EXPECT_EQ(IVIF_eep_fix_endianess(driver, IV_TYPE_UINT16, 2U, &word, &word_out), C_NOACT);
      EXPECT_EQ(word_out, 0xEEEEU);
   }
}
}  // namespace
