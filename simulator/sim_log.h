// The device's log: one line per read or write call on either file, in a
// fixed format that test scripts can match:
//
//   FILE OP OFFSET LENGTH OUTCOME [COUNT]   reads, and writes on eeprom
//   lock write WORD OUTCOME                 writes on lock
//
// OUTCOME is "ok", "dropped" (acknowledged while protected, nothing stored)
// or the error's name ("EIO", "EROFS", "EFBIG", "EINVAL"). COUNT, the bytes
// moved, follows when the outcome alone does not tell: a call that succeeded
// with fewer than LENGTH bytes (at the end of the EEPROM), or a failed write
// that still stored bytes (the power cut). WORD is the data
// written, with a line end shown as \n and any other byte that is not a
// printable character other than a blank as \xNN.
#ifndef ZEL_SIM_LOG_H
#define ZEL_SIM_LOG_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zel_sim
{
enum class File
{
   kEeprom,
   kLock
};

enum class Op
{
   kRead,
   kWrite
};

// One call on a file, as the device answered it.
struct LogEntry
{
   File file;
   Op op;
   uint64_t offset;
   size_t length;          // bytes asked for
   std::string word = {};  // lock writes only: the data written
   int error = 0;          // errno value, 0 on success
   size_t count = 0U;      // bytes transferred (or acknowledged when dropped)
   bool dropped = false;
};

std::string format_line(const LogEntry & entry);  // without line end

const char * errno_name(int error);

// Receives each formatted line, line end included.
using LogSink = std::function<void(const std::string & line)>;

// A sink that appends to a file, one write per line, so that lines from
// concurrent calls never mix. Opens (creating) the file; `ok()` tells, and
// `problem()` why not. Only a regular file is a log: a FIFO would hold the
// start (or every call later) until somebody reads it, a terminal or a
// device is no record.
class LogFile
{
 public:
   explicit LogFile(const std::string & path);
   ~LogFile();
   LogFile(const LogFile &) = delete;
   LogFile & operator=(const LogFile &) = delete;

   bool ok() const
   {
      return m_fd >= 0;
   }
   const std::string & problem() const
   {
      return m_problem;
   }
   void append(const std::string & line) const;
   int fd() const
   {
      return m_fd;
   }

 private:
   int m_fd = -1;
   std::string m_problem;
};
}  // namespace zel_sim

#endif
