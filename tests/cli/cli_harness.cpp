/*
 * Starts the tool as a child process. It has pipes for standard output and error, the test's
 * environment with overrides, and optional limits and redirects. Sandbox::start builds argv and
 * the environment before the fork, exec_child sets up descriptors in the child, and ToolProcess
 * owns the pid and read ends. The pid and read ends are given up when wait drains both pipes and
 * reaps the child, or when the destructor kills and reaps it. In sanitized builds, a per-test
 * counter shared by all threads decides which runs keep the leak check. The remaining helpers
 * compare results and EEPROM bytes.
 */
#include "cli_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The emulator command, '|'-separated, empty when the tool runs natively,
// then the program: the given one, else the tool (ZEL_CLI_TOOL: the built
// one, or another build of the same code named by the environment).
std::vector<std::string> tool_command(const std::string & program)
{
   std::vector<std::string> words;
   const std::string emulator = ZEL_CLI_EMULATOR;
   size_t start = 0;
   while (start < emulator.size())
   {
      // Empty pieces from a leading, trailing or doubled '|' are skipped. For "emu|-L|/root" the
      // words are emu, -L and /root.
      const size_t end = emulator.find('|', start);
      const size_t stop = (end == std::string::npos) ? emulator.size() : end;
      if (stop > start)
      {
         words.push_back(emulator.substr(start, stop - start));
      }
      // After the last piece, stop equals the size, so start passes the end and the loop ends.
      start = stop + 1;
   }
   words.push_back(program.empty() ? std::string(ZEL_CLI_TOOL) : program);
   return words;
}

// The leak check at the end of a sanitized run costs about twice a short
// command itself. Each test's first runs are checked; the later ones, the
// same commands again in its loops, are not.
constexpr int kLeakCheckedRuns = 4;

bool leak_check_due()
{
   // Static state shared by every thread that runs the tool. The mutex guards both the switch to a
   // new test and the count.
   static std::mutex guard;
   static const testing::TestInfo * test = nullptr;
   static int runs = 0;
   const std::lock_guard<std::mutex> lock(guard);
   const testing::TestInfo * const current = testing::UnitTest::GetInstance()->current_test_info();
   // A new test resets the count, so its first runs are checked no matter which threads make them.
   if (current != test)
   {
      test = current;
      runs = 0;
   }
   // Because the increment comes first, runs 1 to 4 return true and the fifth and later return
   // false.
   return ++runs <= kLeakCheckedRuns;
}

// "ASAN_OPTIONS=..." that turns the leak check off, keeping the options the
// run would have had; empty where the run keeps its check.
std::string leak_check_setting(const RunOptions & options)
{
   // Empty means the child inherits its options unchanged: either the build is not sanitized or
   // this run keeps its check.
   if (!zel_test_sanitized || leak_check_due())
   {
      return "";
   }
   const std::string name = "ASAN_OPTIONS=";
   // Starts from the inherited options, but an ASAN_OPTIONS entry in the run's own environment
   // replaces them, with the last such entry winning. start drops those entries and puts this
   // string in their place.
   const char * const inherited = std::getenv("ASAN_OPTIONS");
   std::string setting = name + ((inherited != nullptr) ? inherited : "");
   for (const std::string & added : options.environment)
   {
      if (added.compare(0U, name.size(), name) == 0)
      {
         setting = added;
      }
   }
   return setting + ":detect_leaks=0";
}

// Runs in the forked child: only async-signal-safe calls, since other test
// threads may be running the tool at the same time.
[[noreturn]] void exec_child(const std::string & dir, char * const * argv, char * const * envp,
                             const RunOptions & options, int out_fd, int err_fd)
{
   // On a failed open, null_fd is negative, and the check below ends the child with 126.
   const int null_fd = open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY);
   if (!options.stdout_path.empty())
   {
      // Opened without O_CREAT or O_TRUNC, so the file must already exist and is written from its
      // start without being truncated.
      out_fd = open(options.stdout_path.c_str(), O_WRONLY);
   }
   // Status 126 marks a failed setup step, and the short-circuit stops at the first one; 127 is
   // left for a failed exec. The original pipe ends carry O_CLOEXEC and close at exec, leaving the
   // copies on 1 and 2.
   if ((chdir(dir.c_str()) != 0) || (null_fd < 0) || (out_fd < 0) || (dup2(null_fd, 0) < 0) || (dup2(out_fd, 1) < 0) ||
       (dup2(err_fd, 2) < 0))
   {
      _exit(126);
   }
   // A negative limit keeps the inherited one. Otherwise the soft and hard limits are both set to
   // the given byte count.
   if (options.file_size_limit >= 0)
   {
      // Writes past the limit must fail with EFBIG rather than kill the tool.
      (void)signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
      {
         _exit(126);
      }
   }
   // execvpe searches PATH for argv[0], which is the prefix's first word, the emulator or the
   // tool. It only returns on failure.
   execvpe(argv[0], argv, envp);
   _exit(127);
}

// Reads both pipes until both are closed.
void drain(int out_fd, int err_fd, RunResult & result)
{
   // With no timeout, poll blocks until a pipe is readable or hung up. Once a descriptor is set to
   // -1, poll skips it.
   struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
   std::string * sinks[2] = {&result.output, &result.errors};
   int open_fds = 2;
   while (open_fds > 0)
   {
      if (poll(fds, 2, -1) < 0)
      {
         if (errno == EINTR)
         {
            continue;
         }
         throw std::runtime_error("poll failed");
      }
      for (int i = 0; i < 2; ++i)
      {
         // revents also reports POLLHUP or POLLERR. The read below turns these into 0 or an error,
         // and the pipe is then closed.
         if ((fds[i].fd < 0) || (fds[i].revents == 0))
         {
            continue;
         }
         char buffer[4096];
         const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
         if (got > 0)
         {
            sinks[i]->append(buffer, static_cast<size_t>(got));
         }
         else if ((got == 0) || (errno != EINTR))
         {
            // Reached at end of file, or on any error other than EINTR. An interrupted read leaves
            // the pipe open for the next poll.
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_fds;
         }
      }
   }
}
}  // namespace

Sandbox::Sandbox()
{
   // The test builds' run-time directory, as a controller has /run.
   dir.make_dir("run");
   // Written at construction, so every run finds a configuration unless the test removes or
   // replaces it.
   set_config(config_for(dir.path(kEepromFile), dir.path(kLockFile)));
}

std::string Sandbox::config_for(const std::string & eeprom_path, const std::string & lock_path) const
{
   // For /t/eeprom.bin and /t/lock this gives "eeprom_file = /t/eeprom.bin\nlock_file =
   // /t/lock\n".
   return "eeprom_file = " + eeprom_path + "\nlock_file = " + lock_path + "\n";
}

RunResult Sandbox::run(const std::vector<std::string> & args, const RunOptions & options) const
{
   return start(args, options).wait();
}

ToolProcess Sandbox::start(const std::vector<std::string> & args, const RunOptions & options) const
{
   // The words are ordered as prefix, emulator words and program, then arguments. A prefix ending
   // "sh -c '...' sh" receives everything after it as "$@".
   std::vector<std::string> argv = options.prefix;
   const std::vector<std::string> tool = tool_command(options.program);
   argv.insert(argv.end(), tool.begin(), tool.end());
   argv.insert(argv.end(), args.begin(), args.end());

   std::vector<char *> words;
   for (const std::string & word : argv)
   {
      // The pointers point into argv's strings, which live until start returns. The child uses
      // them at exec.
      words.push_back(const_cast<char *>(word.c_str()));
   }
   words.push_back(nullptr);
   // Built before the fork: the child may only make async-signal-safe calls.
   std::vector<std::string> added = options.environment;
   const std::string leak_check = leak_check_setting(options);
   if (!leak_check.empty())
   {
      // It holds the run's own sanitizer options already.
      std::erase_if(added, [](const std::string & entry) { return entry.rfind("ASAN_OPTIONS=", 0U) == 0U; });
      added.push_back(leak_check);
   }
   std::vector<char *> env;
   // An inherited entry is dropped when an added setting has the same name, so the added value
   // takes its place.
   for (char ** entry = environ; *entry != nullptr; ++entry)
   {
      const std::string_view name(*entry, std::strcspn(*entry, "="));
      bool overridden = false;
      for (const std::string & setting : added)
      {
         // Matching NAME plus '=' keeps FOO from matching an entry like FOOBAR=1.
         overridden = overridden || (setting.compare(0U, name.size() + 1U, std::string(name) + "=") == 0);
      }
      if (!overridden)
      {
         env.push_back(*entry);
      }
   }
   for (const std::string & entry : added)
   {
      env.push_back(const_cast<char *>(entry.c_str()));
   }
   env.push_back(nullptr);

   int out_pipe[2];
   int err_pipe[2];
   // O_CLOEXEC keeps these descriptors out of tools that other threads start at the same time.
   // Otherwise those tools would hold the write ends open and delay end of file here.
   if ((pipe2(out_pipe, O_CLOEXEC) != 0) || (pipe2(err_pipe, O_CLOEXEC) != 0))
   {
      throw std::runtime_error("pipe failed");
   }
   const pid_t pid = fork();
   if (pid < 0)
   {
      throw std::runtime_error("fork failed");
   }
   if (pid == 0)
   {
      // The child needs only the write ends.
      close(out_pipe[0]);
      close(err_pipe[0]);
      exec_child(dir.path(), words.data(), env.data(), options, out_pipe[1], err_pipe[1]);
   }
   // The parent must close its write ends, or drain would never see end of file.
   close(out_pipe[1]);
   close(err_pipe[1]);
   return ToolProcess(pid, out_pipe[0], err_pipe[0]);
}

// The moved-from object gets pid -1, so its destructor neither kills nor closes what this object
// now owns.
ToolProcess::ToolProcess(ToolProcess && other) noexcept : m_pid(other.m_pid), m_out(other.m_out), m_err(other.m_err)
{
   other.m_pid = -1;
}

ToolProcess::~ToolProcess()
{
   // The pid is -1 after wait or a move, and there is then nothing to kill, close or reap.
   if (m_pid <= 0)
   {
      return;
   }
   (void)kill(m_pid, SIGKILL);
   (void)close(m_out);
   (void)close(m_err);
   // The process is killed and its read ends closed before waiting. waitpid is retried while EINTR
   // interrupts it, until the child is reaped.
   while ((waitpid(m_pid, nullptr, 0) < 0) && (errno == EINTR))
   {
   }
}

bool ToolProcess::signal(int number) const
{
   // Returns false after wait or a move, and whenever kill fails.
   return (m_pid > 0) && (kill(m_pid, number) == 0);
}

RunResult ToolProcess::wait()
{
   RunResult result;
   if (m_pid <= 0)
   {
      // The child has already been reaped, so waiting again is refused with logic_error.
      throw std::logic_error("the tool was already waited for");
   }
   // Draining comes before waitpid, because a tool that writes more than a pipe holds would block
   // and never exit.
   drain(m_out, m_err, result);
   int wait_status = 0;
   // Retried on EINTR; any other error throws.
   while (waitpid(m_pid, &wait_status, 0) < 0)
   {
      if (errno != EINTR)
      {
         throw std::runtime_error("waitpid failed");
      }
   }
   // drain has already closed both pipes, and -1 makes the destructor do nothing.
   m_pid = -1;
   // Only one of the two fields is meaningful. Exit 3 gives status 3 and signal 0, while SIGKILL
   // gives status -1 and signal 9.
   result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
   result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
   return result;
}

void expect_run(const RunResult & r, const std::string & output, int status)
{
   EXPECT_EQ(r.output, output);
   EXPECT_EQ(r.status, status);
   // Any text on standard error fails the check.
   EXPECT_EQ(r.errors, "");
}

testing::AssertionResult same_bytes(const std::vector<uint8_t> & actual, const std::vector<uint8_t> & expected)
{
   std::ostringstream differences;
   int shown = 0;
   // Compares only the shared length and names at most eight differing addresses.
   for (size_t address = 0U; (address < std::min(actual.size(), expected.size())) && (shown < 8); ++address)
   {
      if (actual[address] != expected[address])
      {
         differences << " [" << address << "] " << int{actual[address]} << " != " << int{expected[address]} << ";";
         ++shown;
      }
   }
   // Success needs both equal sizes and no difference found. A size mismatch fails even when the
   // shared bytes agree.
   if ((shown == 0) && (actual.size() == expected.size()))
   {
      return testing::AssertionSuccess();
   }
   // For example, two 4-byte images whose byte 2 is 7 instead of 5 give "EEPROM size 4, expected
   // 4; [2] 7 != 5;".
   return testing::AssertionFailure() << "EEPROM size " << actual.size() << ", expected " << expected.size() << ";"
                                      << differences.str();
}

// Compared byte for byte with the tool's help output, so every character here must match what the
// tool prints.
const char * const kUsageText = "Read/Write ZEL system data in EEPROM\n"
                                "\n"
                                "Usage: zel_eep OPTION [VALUE]\n"
                                "\n"
                                "Options:\n"
                                "        -h          show help information\n"
                                "        -v          show version information\n"
                                "        -r <entry>  read entry from eeprom\n"
                                "        -w <entry>  write entry to eeprom\n"
                                "        -f all      repair checksums for all eeprom lists (handle with care!)\n"
                                "<entry>:\n"
                                "        simple entries:\n"
                                "          variant      (ro)   variant (article) number\n"
                                "          extsrn       (ro)   serial number\n"
                                "          intsrn       (ro)   internal serial number\n"
                                "          type         (ro)   device type\n"
                                "          udreqdf      (rw)   update via dataflash request flag\n"
                                "          udreqtftp    (rw)   update via tftp download request flag\n"
                                "          udrequsb     (rw)   update via USB request flag\n"
                                "          udstatglob   (ro)   global entries of update status\n"
                                "                              format: <mehtod> tab <num images> tab <status>\n"
                                "          udstatimg    (ro)   image specific entries of update status\n"
                                "                              format: <image1 name> tab <status>\n"
                                "                                      <image2 name> tab <status>\n"
                                "                                      ...\n"
                                "          ecuudstatus  (rw)   ZEL ECU update status\n"
                                "          ecuudcounter (rw)   ZEL ECU update counter\n"
                                "        complete structs:\n"
                                "          system       (ro)   system data\n"
                                "          udstat       (rw)   update status\n"
                                "Value:  value to be written to EEPROM (for rw entries only)\n"
                                "\n";

RunOptions as_nobody()
{
   RunOptions options;
   // setpriv sets the real and effective user and group and drops supplementary groups. It then
   // runs the rest of the command line, which the prefix ends with.
   options.prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
   return options;
}
