// What the fuzz targets share: the files they hand to the tool, a silenced
// standard output and the report of a broken property.
#ifndef ZEL_FUZZ_SUPPORT_H
#define ZEL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An in-memory file (memfd) that the tool opens by path like any other,
// through /proc/self/fd: every fuzzing process has its own, and nothing is
// left on disk after a crash.
class MemFile
{
 public:
   // At the given descriptor number (for a path fixed at build time), or at
   // the one the system picks when it is negative.
   explicit MemFile(int fd = -1);
   ~MemFile();
   MemFile(const MemFile &) = delete;
   MemFile & operator=(const MemFile &) = delete;

   const char * path() const
   {
      return m_path.c_str();
   }
   // Replaces the whole content.
   void fill(const uint8_t * data, size_t size) const;
   std::vector<uint8_t> content() const;

 private:
   int m_fd;
   std::string m_path;
};

// Sends the tool's standard output to /dev/null: the printf calls still run
// (and their arguments are still checked by the sanitizers), libFuzzer's own
// report goes to standard error.
void silence_stdout();

// Reports a broken property of the code under test and ends the run as a
// crash, so that libFuzzer saves the input.
[[noreturn]] void fuzz_fail(const char * what);

#endif
