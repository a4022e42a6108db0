/*
 * Carries out the FUSE layer's calls on the EEPROM and lock files, each under one mutex, so calls
 * from any process take turns. EEPROM reads and writes go straight to the image file through pread
 * and pwrite, clipped to the image size. Reads, writes and closes are counted, so an injected
 * fault hits the Nth call. A write is refused, acknowledged but dropped, or stored, depending on
 * power, offset, protection and wp mode. Stored bytes add up toward an optional power cut, after
 * which every write fails with EIO, and every answer passes through finish, which logs one line
 * when a sink is set.
 */
#include "sim_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zel_sim
{
namespace
{
// The counters are raised before this check, so call numbers start at 1.
bool listed(const std::vector<uint64_t> & calls, uint64_t call)
{
   return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// pread/pwrite until all bytes moved; false on any failure.
bool image_io(int fd, char * read_to, const char * write_from, size_t length, uint64_t offset)
{
   size_t done = 0U;
   while (done < length)
   {
      const auto at = static_cast<off_t>(offset + done);
      const ssize_t moved = (read_to != nullptr) ? pread(fd, read_to + done, length - done, at)
                                                 : pwrite(fd, write_from + done, length - done, at);
      if ((moved < 0) && (errno == EINTR))
      {
         continue;
      }
      // A zero return (end of file on a read, nothing taken on a write) counts as a failure, so
      // the loop cannot spin forever.
      if (moved <= 0)
      {
         return false;
      }
      done += static_cast<size_t>(moved);
   }
   return true;
}
}  // namespace

// A cut after 0 bytes starts the device already powered off, so even the first write fails.
Device::Device(const SimOptions & options, int image_fd, uint64_t image_size, LogSink log)
    : m_options(options), m_fd(image_fd), m_size(image_size), m_log(std::move(log)),
      m_switch_unlocked(!options.start_locked), m_powered_off(options.cut_after == uint64_t{0U})
{
}

bool Device::protection_on() const
{
   // A stuck protection line ignores what the switch says.
   return m_options.stuck_wp || !m_switch_unlocked;
}

int Device::open_for_writing_error(File file) const
{
   return ((file == File::kEeprom) && m_options.read_only) ? EACCES : 0;
}

void Device::bus_delay() const
{
   if (m_options.delay_ms > 0U)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delay_ms));
   }
}

size_t Device::clip(uint64_t offset, size_t length) const
{
   // Example: with a 256-byte image, offset 250 and length 16 give 6, and offset 256 gives 0.
   return (offset >= m_size) ? 0U : static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
}

Reply Device::finish(const LogEntry & entry) const
{
   if (m_log)
   {
      m_log(format_line(entry) + "\n");
   }
   return Reply{entry.error, entry.count};
}

Reply Device::read_eeprom(char * buffer, size_t length, uint64_t offset)
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   bus_delay();
   LogEntry entry{File::kEeprom, Op::kRead, offset, length};
   ++m_reads;
   const size_t count = clip(offset, length);
   // With a count of 0, image_io succeeds at once, so a read past the end answers 0 bytes (end of
   // file), not an error.
   if (listed(m_options.fail_reads, m_reads) || !image_io(m_fd, buffer, nullptr, count, offset))
   {
      entry.error = EIO;
   }
   else
   {
      entry.count = count;
   }
   return finish(entry);
}

int Device::close_eeprom_written()
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   ++m_closes;
   return listed(m_options.fail_closes, m_closes) ? EIO : 0;
}

Reply Device::write_eeprom(const char * data, size_t length, uint64_t offset)
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   bus_delay();
   LogEntry entry{File::kEeprom, Op::kWrite, offset, length};
   ++m_writes;
   const bool lost = listed(m_options.drop_writes, m_writes);
   // The order matters: injected failures and a cut power come first, then EFBIG, and a lost
   // transfer never reaches the chip, so refuse mode cannot answer EROFS for it.
   if (listed(m_options.fail_writes, m_writes) || m_powered_off)
   {
      entry.error = EIO;
   }
   else if (offset >= m_size)
   {
      entry.error = EFBIG;
   }
   else if (!lost && protection_on() && (m_options.wp == WpMode::kRefuse))
   {
      entry.error = EROFS;
   }
   else if (lost || protection_on())
   {
      // The chip acknowledges the bytes and ignores them; a transfer lost
      // on the bus looks the same, and only a read-back finds it.
      entry.dropped = true;
      entry.count = clip(offset, length);
   }
   else
   {
      store(data, offset, entry);
   }
   return finish(entry);
}

void Device::store(const char * data, uint64_t offset, LogEntry & entry)
{
   size_t count = clip(offset, entry.length);
   // The power fails once the cut's byte is stored: that write is not
   // acknowledged, and the device takes nothing after it.
   if (m_options.cut_after && (m_stored + count >= *m_options.cut_after))
   {
      // Example: with a cut after 100 and 90 bytes stored, a 16-byte write stores 10, powers off
      // and answers EIO. An exact hit on the cut's byte is cut as well.
      count = static_cast<size_t>(*m_options.cut_after - m_stored);
      m_powered_off = true;
      entry.error = EIO;
   }
   if (!image_io(m_fd, nullptr, data, count, offset))
   {
      entry.error = EIO;
      return;
   }
   // Only bytes that reached the image count toward the cut.
   m_stored += count;
   entry.count = count;
}

Reply Device::read_lock(char * buffer, size_t length, uint64_t offset)
{
   const std::lock_guard<std::mutex> guard(m_mutex);
   const std::string text = m_switch_unlocked ? "unlocked\n" : "locked\n";
   LogEntry entry{File::kLock, Op::kRead, offset, length};
   // Example: "locked\n" at offset 3 with length 100 gives 4 bytes; any offset from 7 on gives 0.
   if (offset < text.size())
   {
      entry.count = std::min<size_t>(length, text.size() - static_cast<size_t>(offset));
      std::memcpy(buffer, text.data() + offset, entry.count);
   }
   return finish(entry);
}

Reply Device::write_lock(const char * data, size_t length, uint64_t offset)
{
   // A slow switch: the writer can be caught while its word is on the way.
   if (m_options.lock_delay_ms > 0U)
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(m_options.lock_delay_ms));
   }
   // The switch delay is taken before the mutex, so other calls go on while this writer waits.
   const std::lock_guard<std::mutex> guard(m_mutex);
   LogEntry entry{File::kLock, Op::kWrite, offset, length, std::string(data, length)};
   std::string word = entry.word;
   if (!word.empty() && (word.back() == '\n'))
   {
      word.pop_back();  // as echo sends it
   }
   // A refused word fails with EIO even when it would be valid.
   const bool refused =
      std::find(m_options.refused_words.begin(), m_options.refused_words.end(), word) != m_options.refused_words.end();
   if (refused)
   {
      entry.error = EIO;
   }
   else if ((offset == 0U) && ((word == "vmkd") || (word == "lock")))
   {
      m_switch_unlocked = (word == "vmkd");
      entry.count = length;
   }
   else
   {
      entry.error = EINVAL;
   }
   return finish(entry);
}
}  // namespace zel_sim
