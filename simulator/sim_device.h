// The controller's EEPROM and its write-protection switch as the kernel
// presents them, with the faults a test can inject. Plain C++: the FUSE
// layer only hands calls in and answers out.
//
// EEPROM: a fixed-size byte array backed by the image file; every byte the
// device accepts is in the file at once. Lock: reads "locked\n" or
// "unlocked\n"; "vmkd" lifts the protection, "lock" restores it.
#ifndef ZEL_SIM_DEVICE_H
#define ZEL_SIM_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sim_log.h"
#include "sim_options.h"

namespace zel_sim
{
// A call's answer: an errno value, or the bytes transferred.
struct Reply
{
   int error = 0;
   size_t count = 0U;
};

class Device
{
 public:
   // image_fd stays the caller's; image_size is the EEPROM's size.
   Device(const SimOptions & options, int image_fd, uint64_t image_size, LogSink log);

   Reply read_eeprom(char * buffer, size_t length, uint64_t offset);
   Reply write_eeprom(const char * data, size_t length, uint64_t offset);
   Reply read_lock(char * buffer, size_t length, uint64_t offset);
   Reply write_lock(const char * data, size_t length, uint64_t offset);
   // A close of a descriptor that opened eeprom for writing (each copy's
   // close): the error it gets (0: none). A device that takes writes into
   // a buffer reports a failed one only then.
   int close_eeprom_written();

   // The error an open for writing gets (0: none): a read-only EEPROM
   // cannot be opened for writing by anyone, root included.
   int open_for_writing_error(File file) const;

   uint64_t eeprom_size() const
   {
      return m_size;
   }
   bool protection_on() const;

 private:
   void bus_delay() const;
   size_t clip(uint64_t offset, size_t length) const;
   void store(const char * data, uint64_t offset, LogEntry & entry);
   Reply finish(const LogEntry & entry) const;

   SimOptions m_options;
   int m_fd;
   uint64_t m_size;
   LogSink m_log;
   std::mutex m_mutex;  // one bus: calls from several processes take turns
   bool m_switch_unlocked;
   uint64_t m_reads = 0U;   // read calls on eeprom so far
   uint64_t m_writes = 0U;  // write calls on eeprom so far
   uint64_t m_closes = 0U;  // closes of writing eeprom descriptors so far
   uint64_t m_stored = 0U;  // bytes stored, counted for the power cut
   bool m_powered_off;
};
}  // namespace zel_sim

#endif
