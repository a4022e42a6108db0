// Runs the real tool binary as a process in a sandbox directory that holds
// its configuration file, an EEPROM file and a lock file, and captures what
// it prints and how it ends.
#ifndef ZEL_TEST_CLI_HARNESS_H
#define ZEL_TEST_CLI_HARNESS_H

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

#include "eeprom_image.h"
#include "temp_dir.h"

struct RunResult
{
   std::string output;  // standard output
   std::string errors;  // standard error: the tool never writes to it
   int status = -1;     // exit status, or -1 when ended by a signal
   int signal = 0;      // the signal that ended it, 0 when it exited
};

struct RunOptions
{
   // RLIMIT_FSIZE for the tool's process (writes beyond it fail with EFBIG).
   long file_size_limit = -1;
   // Standard output goes to this file instead of being captured.
   std::string stdout_path;
   // Words run before the tool's command line, which they end with
   // (flock -x FILE, sh -c '...' sh): the tool as a script calls it.
   std::vector<std::string> prefix;
   // "NAME=VALUE" added to the tool's environment.
   std::vector<std::string> environment;
   // Standard input comes from this file instead of /dev/null.
   std::string stdin_path;
   // Another program built for the same CPU runs instead of the tool.
   std::string program;
};

// The tool runs under an emulator (ZEL_CLI_EMULATOR is not empty).
inline const bool kToolIsEmulated = *ZEL_CLI_EMULATOR != '\0';
// In slow builds (the emulator, the sanitizers) each run costs many times
// more, so long sweeps and soak loops take a sample; the host build runs them
// whole. (zel_test_sanitized: the build's generated zel_test_paths.cpp)
inline const bool kSampleLongRuns = kToolIsEmulated || zel_test_sanitized;

// The tool running in the background, for tests that act while it runs
// (signals, concurrent runs). Reaped at the latest when destroyed: killed
// first if nobody waited for it.
class ToolProcess
{
 public:
   ToolProcess(pid_t pid, int out_fd, int err_fd) : m_pid(pid), m_out(out_fd), m_err(err_fd)
   {
   }
   ~ToolProcess();
   ToolProcess(ToolProcess && other) noexcept;
   ToolProcess(const ToolProcess &) = delete;
   ToolProcess & operator=(const ToolProcess &) = delete;
   ToolProcess & operator=(ToolProcess &&) = delete;

   // The process to send signals to (the emulator's, which passes them on,
   // when the tool runs under one).
   pid_t pid() const
   {
      return m_pid;
   }
   bool signal(int number) const;
   // Collects everything it prints until it ends, and how it ended.
   RunResult wait();

 private:
   pid_t m_pid;
   int m_out;
   int m_err;
};

// The files the sandbox's configuration names.
constexpr const char * kEepromFile = "eeprom.bin";
constexpr const char * kLockFile = "lock";
constexpr const char * kConfigFile = "zel_eep.conf";

class Sandbox
{
 public:
   // Writes a configuration naming <dir>/eeprom.bin and <dir>/lock; creates
   // neither file, but the run-time directory <dir>/run of the test builds.
   Sandbox();

   TempDir dir;

   std::string config_for(const std::string & eeprom_path, const std::string & lock_path) const;
   void set_config(const std::string & text) const
   {
      dir.write(kConfigFile, text);
   }
   void set_eeprom(const EepromImage & image) const
   {
      dir.write(kEepromFile, image.bytes);
   }
   void set_lock(const std::string & content) const
   {
      dir.write(kLockFile, content);
   }
   std::vector<uint8_t> eeprom() const
   {
      return dir.read_bytes(kEepromFile);
   }
   std::string lock() const
   {
      return dir.read(kLockFile);
   }

   // Runs the tool with these arguments, in the sandbox directory, with no
   // standard input.
   RunResult run(const std::vector<std::string> & args, const RunOptions & options = {}) const;
   // The same, without waiting for it to end.
   ToolProcess start(const std::vector<std::string> & args, const RunOptions & options = {}) const;
};

// The run as the unprivileged user nobody (the tests run as root, who may
// open whatever the modes say).
RunOptions as_nobody();

// Checks standard output and exit status exactly, and that nothing went to
// standard error.
void expect_run(const RunResult & r, const std::string & output, int status);

// Compares EEPROM contents, naming the first differing addresses rather
// than dumping two images.
testing::AssertionResult same_bytes(const std::vector<uint8_t> & actual, const std::vector<uint8_t> & expected);

// The usage text, byte for byte.
extern const char * const kUsageText;

#endif
