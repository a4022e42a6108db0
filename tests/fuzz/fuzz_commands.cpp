// Fuzzes the read, write and repair commands over an arbitrary EEPROM image
// and lock-file content, calling the handlers main calls: every entry read,
// every writable entry written with an in-range and an out-of-range value, a
// read-only entry written, then the checksum repair.
//
// Input: one byte n, then n bytes of lock-file content (fewer when the input
// ends there), then the EEPROM image (the rest). Each command is one run of
// the tool on the same device: the image stays as the runs before left it,
// the RAM images too (as they would not in separate processes, which does
// no harm), and the lock file shows the input's content at every run.
//
// Besides the sanitizers' findings: every command ends with status 0 or 1; a
// write that reports success has stored its value under a valid CRC; a
// refused value or read-only entry leaves the EEPROM file as it was; a repair
// that reports success leaves a SYSTEM list with a valid CRC.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "iv_target.h"
#include "tool.h"
#include "y_rb8_zel_eeprom_data.h"
#include "zel_types.h"

namespace
{
const char * const kReadEntries[] = {"variant",      "extsrn",   "intsrn",     "type",      "udreqdf",
                                     "udreqtftp",    "udrequsb", "udstatglob", "udstatimg", "ecuudstatus",
                                     "ecuudcounter", "system",   "udstat"};

struct StoringWrite
{
   const char * entry;
   const char * value;
   uint32_t list;
   uint32_t expected;
   uint32_t (*stored)(const T_IV_Ram & ram);  // the entry's RAM image after the list was read back
};

const StoringWrite kStoringWrites[] = {
   {"udreqdf", "1", IV_LIST_UPDATE_REQ_DF, 1U,
    [](const T_IV_Ram & ram) { return uint32_t{ram.t_UpdateReqDF.u8_Request}; }},
   {"udreqtftp", "255", IV_LIST_UPDATE_REQ_TFTP, 255U,
    [](const T_IV_Ram & ram) { return uint32_t{ram.t_UpdateReqTFTP.u8_Request}; }},
   {"udrequsb", "0x10", IV_LIST_UPDATE_REQ_USB, 16U,
    [](const T_IV_Ram & ram) { return uint32_t{ram.t_UpdateReqUSB.u8_Request}; }},
   {"ecuudstatus", "65535", IV_LIST_ZEL_ECU_UPDATE, 65535U,
    [](const T_IV_Ram & ram) { return uint32_t{ram.t_ZelEcuUpdate.u16_Status}; }},
   {"ecuudcounter", "0", IV_LIST_ZEL_ECU_UPDATE, 0U,
    [](const T_IV_Ram & ram) { return uint32_t{ram.t_ZelEcuUpdate.u16_Counter}; }},
   // Clears the whole record; its header words stand for it.
   {"udstat", "0", IV_LIST_UPDATE_STATUS, 0U,
    [](const T_IV_Ram & ram)
    {
       const T_IV_UpdateStatus & status = ram.t_UpdateStatus;
       return uint32_t{status.u8_Method} | status.u8_NumImages | static_cast<uint16_t>(status.s16_GlobalStatus);
    }},
};

// Out of range or read-only: an error text, status 0, nothing written.
struct RefusedWrite
{
   const char * entry;
   const char * value;
};

const RefusedWrite kRefusedWrites[] = {
   {"udreqdf", "256"},
   {"udreqtftp", "-1"},
   {"udrequsb", "0x100"},
   {"ecuudstatus", "65536"},
   {"ecuudcounter", "99999999999"},
   {"udstat", "1"},
   {"variant", "1"},
};

// The tool's access, as main holds it for a run.
T_EepAccess g_access;

struct Files
{
   MemFile eeprom;
   MemFile lock;
};

// The device as one input shows it.
struct Device
{
   const Files & files;
   const uint8_t * lock;  // the lock file's content
   size_t lock_size;
};

// Starts one run of the tool as main does once it has read the
// configuration. The lock file shows its content again, as the device's
// switch does after the lift and restore words of an earlier run.
void begin_run(const Device & device, const bool writes)
{
   device.files.lock.fill(device.lock, device.lock_size);
   if (zel_iv_init(g_access.t_Target, g_access.t_Driver, device.files.eeprom.path()) != C_NO_ERR)
   {
      fuzz_fail("EEPROM access did not start");
   }
   // As main does: exclusive for a command that writes.
   m_instance_lock_setup(g_access.t_Lock, device.files.eeprom.path(), writes);
}

void check_status(const int status, const char * command)
{
   if ((status != 0) && (status != 1))
   {
      fuzz_fail(command);
   }
}

void run_reads(const Device & device)
{
   for (const char * entry : kReadEntries)
   {
      begin_run(device, false);
      check_status(m_cmd_read(g_access, entry), "read ended with a status other than 0 or 1");
   }
}

void run_writes(const Device & device)
{
   for (const StoringWrite & w : kStoringWrites)
   {
      begin_run(device, true);
      const int status = m_cmd_write(g_access, w.entry, w.value);
      check_status(status, "write ended with a status other than 0 or 1");
      if ((status == 0) &&
          ((m_eep_read_list_exact(g_access, w.list) != C_NO_ERR) || (w.stored(g_access.t_Ram) != w.expected)))
      {
         fuzz_fail("a write that reported success did not store its value under a valid CRC");
      }
   }
   for (const RefusedWrite & w : kRefusedWrites)
   {
      begin_run(device, true);
      const std::vector<uint8_t> before = device.files.eeprom.content();
      if (m_cmd_write(g_access, w.entry, w.value) != 0)
      {
         fuzz_fail("a refused write did not end with status 0");
      }
      if (device.files.eeprom.content() != before)
      {
         fuzz_fail("a refused write changed the EEPROM file");
      }
   }
}

void run_repair(const Device & device)
{
   begin_run(device, true);
   const int status = m_cmd_repair(g_access, "all");
   check_status(status, "repair ended with a status other than 0 or 1");
   if ((status == 0) && (m_eep_read_list_exact(g_access, IV_LIST_SYSTEM) != C_NO_ERR))
   {
      fuzz_fail("a repair that reported success left the SYSTEM list with a bad CRC");
   }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   silence_stdout();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
   static const Files files;
   (void)std::strncpy(g_access.acn_LockFile, files.lock.path(), sizeof(g_access.acn_LockFile) - 1U);

   const size_t lock_size = (size == 0U) ? 0U : std::min<size_t>(data[0], size - 1U);
   const uint8_t * const lock = data + ((size == 0U) ? 0U : 1U);
   const uint8_t * const image = lock + lock_size;
   files.eeprom.fill(image, size - static_cast<size_t>(image - data));

   const Device device{files, lock, lock_size};
   run_reads(device);
   run_writes(device);
   run_repair(device);
   return 0;
}
