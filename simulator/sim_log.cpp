#include "sim_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel_sim
{
namespace
{
constexpr size_t kWordShown = 32U;  // longer data is cut and marked "..."

std::string escape_word(const std::string & word)
{
   std::string text;
   for (size_t i = 0U; (i < word.size()) && (i < kWordShown); ++i)
   {
      const auto byte = static_cast<unsigned char>(word[i]);
      if (byte == '\n')
      {
         text += "\\n";
      }
      else if ((byte > ' ') && (byte < 0x7FU) && (byte != '\\'))
      {
         text += static_cast<char>(byte);
      }
      else
      {
         char hex[8];
         (void)std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned int>(byte));
         text += hex;
      }
   }
   if (word.size() > kWordShown)
   {
      text += "...";
   }
   return word.empty() ? std::string("\"\"") : text;
}

std::string outcome(const LogEntry & entry)
{
   if (entry.error != 0)
   {
      return errno_name(entry.error);
   }
   return entry.dropped ? "dropped" : "ok";
}
}  // namespace

const char * errno_name(int error)
{
   switch (error)
   {
   case EIO:
      return "EIO";
   case EROFS:
      return "EROFS";
   case EFBIG:
      return "EFBIG";
   case EINVAL:
      return "EINVAL";
   case ENOSPC:
      return "ENOSPC";
   default:
      return "EOTHER";
   }
}

std::string format_line(const LogEntry & entry)
{
   const std::string head =
      std::string(entry.file == File::kEeprom ? "eeprom" : "lock") + (entry.op == Op::kRead ? " read " : " write ");
   if ((entry.file == File::kLock) && (entry.op == Op::kWrite))
   {
      return head + escape_word(entry.word) + " " + outcome(entry);
   }
   std::string line = head + std::to_string(entry.offset) + " " + std::to_string(entry.length) + " " + outcome(entry);
   // A count only where the outcome alone does not tell how many bytes moved.
   if ((entry.error != 0) ? (entry.count != 0U) : (entry.count != entry.length))
   {
      line.append(" ").append(std::to_string(entry.count));
   }
   return line;
}

// Opened without blocking, so that a FIFO is refused at once (ENXIO
// without a reader), not waited on.
LogFile::LogFile(const std::string & path)
    : m_fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644))
{
   if (m_fd < 0)
   {
      m_problem = (errno == ENXIO) ? "not a regular file" : std::strerror(errno);
      return;
   }
   struct stat status = {};
   if ((fstat(m_fd, &status) != 0) || !S_ISREG(status.st_mode))
   {
      m_problem = "not a regular file";
      (void)close(m_fd);
      m_fd = -1;
   }
}

LogFile::~LogFile()
{
   if (m_fd >= 0)
   {
      (void)close(m_fd);
   }
}

void LogFile::append(const std::string & line) const
{
   // Appending a whole line at once; a failing log must not stop the device.
   const ssize_t written = write(m_fd, line.data(), line.size());
   (void)written;
}
}  // namespace zel_sim
