// The EEPROM as a file: start-up of EEPROM access and the file callbacks,
// which move every chunk through the access's one descriptor, including the
// ways a chunk can fail on a real system.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "iv_target.h"
#include "ivif_eep_drv.h"
#include "temp_dir.h"
#include "zel_types.h"

namespace
{
std::vector<uint8_t> pattern(size_t size)
{
   std::vector<uint8_t> bytes(size);
   for (size_t i = 0; i < size; ++i)
   {
      bytes[i] = static_cast<uint8_t>(i * 13U + 1U);
   }
   return bytes;
}

int g_fake_calls = 0;
int32_t fake_read(void *, uint32_t, uint32_t, uint8_t *)
{
   ++g_fake_calls;
   return C_NO_ERR;
}
int32_t fake_write(void *, uint32_t, uint32_t, const uint8_t *)
{
   ++g_fake_calls;
   return C_NO_ERR;
}
int32_t fake_crc(uint32_t, const uint8_t *, uint16_t * crc)
{
   ++g_fake_calls;
   *crc = 0xBEEFU;
   return C_NO_ERR;
}

constexpr uint8_t kCpuMode =
   (std::endian::native == std::endian::big) ? IVIF_EEP_CPU_BIG_ENDIAN : IVIF_EEP_CPU_LITTLE_ENDIAN;
constexpr uint8_t kOtherMode =
   (kCpuMode == IVIF_EEP_CPU_BIG_ENDIAN) ? IVIF_EEP_CPU_LITTLE_ENDIAN : IVIF_EEP_CPU_BIG_ENDIAN;

// The two bytes the converter hands on for storing a 16-bit value.
std::vector<uint8_t> stored_form(const T_IVIF_EepDriver & driver, uint16_t value)
{
   uint16_t converted = 0U;
   const uint16_t * source = &value;
   if (IVIF_eep_fix_endianess(driver, IV_TYPE_UINT16, 2U, &value, &converted) == C_NO_ERR)
   {
      source = &converted;
   }
   const uint8_t * bytes = reinterpret_cast<const uint8_t *>(source);
   return std::vector<uint8_t>(bytes, bytes + 2);
}

class TargetFile : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      g_fake_calls = 0;
      dir.write("eeprom.bin", pattern(64));
   }

   void TearDown() override
   {
      end_access();
   }

   // Starts EEPROM access on the path and, when it starts, opens the
   // access's descriptor on the path the target kept, as the guarded access
   // does for a writer.
   int32_t init(const std::string & eeprom)
   {
      const int32_t result = zel_iv_init(target, driver, eeprom.c_str());
      if (result == C_NO_ERR)
      {
         end_access();
         target.sn_File = zel_iv_open(target, target.acn_Path, true);
      }
      return result;
   }

   void end_access()
   {
      if (target.sn_File >= 0)
      {
         (void)close(target.sn_File);
      }
      target.sn_File = -1;
   }

   TempDir dir;
   std::string path = dir.path("eeprom.bin");
   T_ZelIvTarget target;
   T_IVIF_EepDriver driver;
};

TEST_F(TargetFile, InitRegistersFileCallbacksCrcAndConverterOfThisCpu)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);

   std::vector<uint8_t> buffer(50, 0U);
   EXPECT_EQ(IVIF_eep_drv_read(driver, 10U, 50U, buffer.data()), C_NO_ERR);
   const std::vector<uint8_t> content = pattern(64);
   EXPECT_EQ(buffer, std::vector<uint8_t>(content.begin() + 10, content.begin() + 60));

   uint16_t crc = 0U;
   EXPECT_EQ(IVIF_eep_calc_crc(driver, 3U, reinterpret_cast<const uint8_t *>("abc"), &crc), C_NO_ERR);
   EXPECT_EQ(crc, 0x1EE4U);

   // Whatever the CPU, a word is handed on little-endian for storing.
   EXPECT_EQ(stored_form(driver, 0x1020U), (std::vector<uint8_t>{0x20U, 0x10U}));
}

TEST_F(TargetFile, MissingPathRegistersNothing)
{
   // A registration that differs from the target's in every part, the converter included.
   ASSERT_EQ(IVIF_eep_drv_init(driver, &fake_read, &fake_write, &fake_crc, nullptr, kOtherMode), C_NO_ERR);
   const std::vector<uint8_t> other_form = stored_form(driver, 0x1020U);

   for (const std::string & missing : {dir.path("missing.bin"), dir.path("nodir/eeprom.bin"), std::string()})
   {
      SCOPED_TRACE("'" + missing + "'");
      g_fake_calls = 0;
      EXPECT_EQ(init(missing.c_str()), C_CONFIG);

      uint8_t buffer[4] = {};
      uint16_t crc = 0U;
      EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 4U, buffer), C_NO_ERR);
      EXPECT_EQ(IVIF_eep_drv_write(driver, 0U, 4U, buffer), C_NO_ERR);
      EXPECT_EQ(IVIF_eep_calc_crc(driver, 4U, buffer, &crc), C_NO_ERR);
      EXPECT_EQ(g_fake_calls, 3);
      EXPECT_EQ(crc, 0xBEEFU);
      EXPECT_EQ(stored_form(driver, 0x1020U), other_form);
   }
}

TEST_F(TargetFile, MissingPathKeepsTheEarlierPath)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);
   EXPECT_EQ(init(dir.path("missing.bin")), C_CONFIG);

   uint8_t buffer[8] = {};
   EXPECT_EQ(m_eep_drv_read(&target, 0U, 8U, buffer), C_NO_ERR);
   const std::vector<uint8_t> content = pattern(64);
   EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(content.begin(), content.begin() + 8));
}

TEST_F(TargetFile, ChunksAreReadAndWrittenInPlace)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);

   const uint8_t data[5] = {0xA1U, 0xA2U, 0xA3U, 0xA4U, 0xA5U};
   EXPECT_EQ(m_eep_drv_write(&target, 10U, 5U, data), C_NO_ERR);
   std::vector<uint8_t> expected = pattern(64);
   std::memcpy(expected.data() + 10, data, 5U);
   EXPECT_EQ(dir.read_bytes("eeprom.bin"), expected) << "only the chunk changed, nothing truncated";

   uint8_t buffer[5] = {};
   EXPECT_EQ(m_eep_drv_read(&target, 10U, 5U, buffer), C_NO_ERR);
   EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(data, data + 5));

   // Every chunk goes through the access's descriptor: a change the file
   // gets in place between two reads is seen.
   dir.write("eeprom.bin", std::vector<uint8_t>(64, 0x5AU));
   EXPECT_EQ(m_eep_drv_read(&target, 10U, 5U, buffer), C_NO_ERR);
   EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>(5, 0x5AU));
}

// The access's descriptor is the file the access locked: a file renamed
// over the path meanwhile gets none of its chunks, and without an access
// nothing is moved.
TEST_F(TargetFile, ChunksGoThroughTheAccessDescriptorOnly)
{
   ASSERT_EQ(init(path), C_NO_ERR);
   dir.write("new.bin", std::vector<uint8_t>(64, 0x5AU));
   ASSERT_EQ(std::rename(dir.path("new.bin").c_str(), path.c_str()), 0);

   const uint8_t data[40] = {0xA1U, 0xA2U};
   EXPECT_EQ(IVIF_eep_drv_write(driver, 10U, 40U, data), C_NO_ERR);
   uint8_t buffer[40] = {};
   EXPECT_EQ(IVIF_eep_drv_read(driver, 10U, 40U, buffer), C_NO_ERR);
   EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 40), std::vector<uint8_t>(data, data + 40));
   EXPECT_EQ(dir.read_bytes("eeprom.bin"), std::vector<uint8_t>(64, 0x5AU)) << "the file renamed over the path";

   end_access();
   zel_iv_clear_fault(target);
   EXPECT_EQ(m_eep_drv_read(&target, 0U, 4U, buffer), C_NOACT);
   EXPECT_EQ(target.t_Fault.e_Step, E_ZelIvStep::eREAD);
   EXPECT_EQ(target.t_Fault.s32_Reason, EBADF);
   EXPECT_EQ(m_eep_drv_write(&target, 0U, 4U, data), C_NOACT);
   EXPECT_EQ(target.t_Fault.e_Step, E_ZelIvStep::eWRITE);
   EXPECT_EQ(dir.read_bytes("eeprom.bin"), std::vector<uint8_t>(64, 0x5AU));
}

TEST_F(TargetFile, ReadBeyondEndOfFileFails)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);
   struct Case
   {
      uint32_t address;
      uint32_t length;
      int32_t expected;
   };
   const Case cases[] = {
      {0U, 64U, C_NO_ERR}, {60U, 4U, C_NO_ERR}, {63U, 1U, C_NO_ERR},
      {60U, 5U, C_NOACT},  {64U, 1U, C_NOACT},  {448U, 2U, C_NOACT},
   };
   const std::vector<uint8_t> content = pattern(64);
   for (const Case & c : cases)
   {
      SCOPED_TRACE(std::to_string(c.length) + " bytes at " + std::to_string(c.address));
      std::vector<uint8_t> buffer(c.length, 0U);
      EXPECT_EQ(m_eep_drv_read(&target, c.address, c.length, buffer.data()), c.expected);
      if (c.expected == C_NO_ERR)
      {
         EXPECT_EQ(buffer, std::vector<uint8_t>(content.begin() + c.address, content.begin() + c.address + c.length));
      }
   }

   // Through the chunked transfer: the chunks inside the file arrive, the
   // transfer as a whole fails.
   std::vector<uint8_t> buffer(70, 0U);
   EXPECT_EQ(IVIF_eep_drv_read(driver, 0U, 70U, buffer.data()), C_NOACT);
   EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 64), content);
   EXPECT_EQ(dir.read_bytes("eeprom.bin"), content);
}

// The EEPROM is a file the kernel exposes as a regular file or a character
// device, opened for reading only at start-up and for reads: anything else
// is refused by the start-up with its reason noted, and a FIFO is never
// waited on.
TEST_F(TargetFile, StartUpTakesRegularFilesAndDevicesOnly)
{
   dir.make_dir("eeprom.d");
   ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
   struct Case
   {
      std::string path;
      int32_t expected;
      int32_t reason;
   };
   const Case cases[] = {
      {path, C_NO_ERR, 0},
      {"/dev/zero", C_NO_ERR, 0},
      {dir.path("eeprom.d"), C_CONFIG, ZEL_IV_WRONG_KIND},
      {dir.path("fifo"), C_CONFIG, ZEL_IV_WRONG_KIND},
      {dir.path("missing.bin"), C_CONFIG, ENOENT},
   };
   for (const Case & c : cases)
   {
      SCOPED_TRACE(c.path);
      zel_iv_clear_fault(target);
      EXPECT_EQ(init(c.path.c_str()), c.expected);
      EXPECT_EQ(target.t_Fault.s32_Reason, c.reason);
   }
}

// A transfer that fails notes where and why, for the report.
TEST_F(TargetFile, FailedTransferNotesAddressAndReason)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);
   uint8_t buffer[4] = {};
   zel_iv_clear_fault(target);
   EXPECT_EQ(m_eep_drv_read(&target, 62U, 4U, buffer), C_NOACT);
   T_ZelIvFault fault = target.t_Fault;
   EXPECT_EQ(fault.e_Step, E_ZelIvStep::eREAD);
   EXPECT_EQ(fault.u32_Address, 62U);
   EXPECT_EQ(fault.s32_Reason, ZEL_IV_SHORT);

   ASSERT_EQ(init("/dev/full"), C_NO_ERR);
   EXPECT_EQ(m_eep_drv_write(&target, 256U, 2U, buffer), C_NOACT);
   fault = target.t_Fault;
   EXPECT_EQ(fault.e_Step, E_ZelIvStep::eWRITE);
   EXPECT_EQ(fault.u32_Address, 256U);
   EXPECT_EQ(fault.s32_Reason, ENOSPC);
   EXPECT_STREQ(zel_iv_reason_text(ZEL_IV_SHORT), "the file ends there");
}

// The size check that keeps a list write from growing a file on a wrong
// path: regular files are judged by their size, devices are not.
TEST_F(TargetFile, SizeCheckJudgesRegularFilesOnly)
{
   struct Case
   {
      std::string path;
      uint32_t end;
      int32_t expected;
   };
   const Case cases[] = {
      {path, 63U, C_NO_ERR}, {path, 64U, C_NO_ERR},         {path, 65U, C_NOACT},
      {path, 416U, C_NOACT}, {"/dev/full", 454U, C_NO_ERR},
   };
   for (const Case & c : cases)
   {
      SCOPED_TRACE(c.path + " up to " + std::to_string(c.end));
      ASSERT_EQ(init(c.path.c_str()), C_NO_ERR);
      EXPECT_EQ(zel_iv_check_size(target, c.end), c.expected);
   }
   // A file removed after start-up holds nothing, nor a directory put in
   // its place.
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);
   ASSERT_EQ(std::remove(path.c_str()), 0);
   EXPECT_EQ(zel_iv_check_size(target, 2U), C_NOACT);
   ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
   EXPECT_EQ(zel_iv_check_size(target, 2U), C_NOACT);
}

TEST_F(TargetFile, WriteToFullDeviceFails)
{
   ASSERT_EQ(init("/dev/full"), C_NO_ERR);
   const std::vector<uint8_t> data = pattern(32);
   EXPECT_EQ(m_eep_drv_write(&target, 0U, 1U, data.data()), C_NOACT);
   EXPECT_EQ(m_eep_drv_write(&target, 256U, 32U, data.data()), C_NOACT);
   EXPECT_EQ(IVIF_eep_drv_write(driver, 256U, 3U, data.data()), C_NOACT);
}

// Lowers the process's file-size limit to 0 for one scope, with SIGXFSZ
// ignored so that an oversized write fails instead of ending the process.
class ScopedNoFileGrowth
{
 public:
   ScopedNoFileGrowth()
   {
      m_ok = getrlimit(RLIMIT_FSIZE, &m_previous_limit) == 0;
      m_previous_handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit = m_previous_limit;
      limit.rlim_cur = 0;
      m_ok = m_ok && (m_previous_handler != SIG_ERR) && (setrlimit(RLIMIT_FSIZE, &limit) == 0);
   }
   ~ScopedNoFileGrowth()
   {
      (void)setrlimit(RLIMIT_FSIZE, &m_previous_limit);
      if (m_previous_handler != SIG_ERR)
      {
         (void)std::signal(SIGXFSZ, m_previous_handler);
      }
   }
   ScopedNoFileGrowth(const ScopedNoFileGrowth &) = delete;
   ScopedNoFileGrowth & operator=(const ScopedNoFileGrowth &) = delete;

   bool ok() const
   {
      return m_ok;
   }

 private:
   rlimit m_previous_limit{};
   void (*m_previous_handler)(int) = SIG_ERR;
   bool m_ok = false;
};

TEST_F(TargetFile, WriteUnderFileSizeLimitZeroFails)
{
   ASSERT_EQ(init(path.c_str()), C_NO_ERR);
   const uint8_t data[4] = {0xA1U, 0xA2U, 0xA3U, 0xA4U};
   uint8_t buffer[4] = {};
   int32_t write_result = C_NO_ERR;
   int32_t read_result = C_NOACT;
   bool limited = false;
   {
      // Nothing may be reported inside: standard output may be a file too.
      ScopedNoFileGrowth limit;
      limited = limit.ok();
      if (limited)
      {
         write_result = m_eep_drv_write(&target, 10U, 4U, data);
         read_result = m_eep_drv_read(&target, 10U, 4U, buffer);
      }
   }
   ASSERT_TRUE(limited) << "could not lower the file-size limit";
   EXPECT_EQ(write_result, C_NOACT);
   EXPECT_EQ(read_result, C_NO_ERR) << "reading needs no file growth";
   EXPECT_EQ(dir.read_bytes("eeprom.bin"), pattern(64));
}

TEST_F(TargetFile, PathOfFullLengthIsKeptWhole)
{
   // <dir>/ddd...d/e is exactly 255 characters; <dir>/ddd...d/ex one more.
   const std::string sub(255U - 3U - dir.path().size(), 'd');
   ASSERT_LT(sub.size(), 256U);
   dir.make_dir(sub);
   const std::string full = dir.path(sub + "/e");
   ASSERT_EQ(full.size(), 255U);
   dir.write(sub + "/e", std::vector<uint8_t>(8, 0x11U));
   dir.write(sub + "/ex", std::vector<uint8_t>(8, 0x22U));

   uint8_t buffer[8] = {};
   ASSERT_EQ(init(full.c_str()), C_NO_ERR);
   EXPECT_EQ(m_eep_drv_read(&target, 0U, 8U, buffer), C_NO_ERR);
   EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0x11U));

   // A longer path does not fit: it must not overrun the path buffer, and no
   // byte past the 255th may be used.
   const std::string longer = full + "x";
   ASSERT_EQ(init(longer.c_str()), C_NO_ERR);
   const int32_t result = m_eep_drv_read(&target, 0U, 8U, buffer);
   if (result == C_NO_ERR)
   {
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0x11U));
   }
   else
   {
      EXPECT_EQ(result, C_NOACT);
   }
}
}  // namespace
