// Both programs on an EEPROM they may read but not write: the chip's file
// at mode 0444, a file another user may only read, a read-only mount. Every
// read gives what it gives on a writable device; every write fails at once,
// naming the file and the reason, before it touches the protection or the
// run-time directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "eeprom_image.h"
#include "simulated_device.h"

namespace
{
// How the EEPROM is kept from its writer.
struct ReadOnlySetup
{
   const char * name;
   std::vector<std::string> options;
   bool other_user;      // nobody runs the programs on an EEPROM at 0644, else root
   const char * reason;  // what the system says to an open for writing
};

void PrintTo(const ReadOnlySetup & s, std::ostream * os)
{
   *os << s.name;
}

const ReadOnlySetup kSetups[] = {
   {"ChipAt0444", kReadOnlyEeprom, false, "Permission denied"},
   {"OtherUserAt0644", {}, true, "Permission denied"},
   {"ReadOnlyMount", kReadOnlyMount, false, "Read-only file system"},
};

struct Command
{
   bool image;  // zel_eep_image, else zel_eep
   std::vector<std::string> args;
};

// {B} is a backup file in a directory everybody may write.
const Command kReads[] = {
   {false, {"-r", "system"}}, {false, {"-r", "extsrn"}}, {false, {"-r", "udstat"}},
   {true, {"show"}},          {true, {"check"}},         {true, {"write", "--dry-run", "udreqdf=1"}},
   {true, {"read", "{B}"}},
};

// What a refused write prints ({E} the EEPROM file, {R} the reason): the
// tool on standard output, the image tool on standard error.
struct WriteCommand
{
   Command command;
   const char * message;
};

const WriteCommand kWrites[] = {
   {{false, {"-w", "udreqdf", "1"}},
    "error: {E}: not writable: {R}\nerror: could not write desired entry: no activity\n"},
   // The repair still reads the lists and says what they hold.
   {{false, {"-f", "all"}},
    "error: {E}: not writable: {R}\nList \"TABLE_IDENT\" read without errors\nList \"SYSTEM\" read without errors\n"},
   {{true, {"write", "udreqdf=1"}}, "zel_eep_image: {E}: not writable: {R}\n"},
   {{true, {"reseal", "updatereqdf"}}, "zel_eep_image: {E}: not writable: {R}\n"},
};

std::string replaced(std::string text, const std::string & field, const std::string & value)
{
   for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
   {
      text.replace(at, field.size(), value);
   }
   return text;
}

std::string shown(const Command & c)
{
   std::string text = c.image ? "zel_eep_image" : "zel_eep";
   for (const std::string & arg : c.args)
   {
      text += " " + arg;
   }
   return text;
}

size_t entries(const std::string & dir)
{
   DIR * const d = opendir(dir.c_str());
   if (d == nullptr)
   {
      return 0U;
   }
   size_t count = 0U;
   for (const dirent * e = readdir(d); e != nullptr; e = readdir(d))
   {
      const std::string name = e->d_name;
      count += ((name != ".") && (name != "..")) ? 1U : 0U;
   }
   (void)closedir(d);
   return count;
}

// A device with a run-time directory and a backup directory everybody may
// write, so that a run as nobody could leave something in either.
class Prepared
{
 public:
   Prepared(const std::vector<std::string> & options, bool other_user)
       : m_device(production_image(), options), m_other_user(other_user)
   {
      const TempDir & dir = m_device.sandbox().dir;
      dir.make_dir("out");
      m_device.let_others_in();
      for (const char * sub : {"run", "out"})
      {
         EXPECT_EQ(chmod(dir.path(sub).c_str(), 0777), 0);
      }
      if (other_user)
      {
         EXPECT_EQ(chmod(m_device.eeprom_path().c_str(), 0644), 0);
      }
   }

   RunResult run(const Command & c) const
   {
      RunOptions options = m_other_user ? as_nobody() : RunOptions{};
      if (c.image)
      {
         options.program = ZEL_IMAGE_TEST_PROGRAM;
      }
      std::vector<std::string> args = c.args;
      for (std::string & arg : args)
      {
         arg = replaced(arg, "{B}", backup());
      }
      return m_device.sandbox().run(args, options);
   }

   std::string backup() const
   {
      return m_device.sandbox().dir.path("out/backup.bin");
   }
   std::string run_dir() const
   {
      return m_device.sandbox().dir.path("run");
   }
   const SimulatedDevice & device() const
   {
      return m_device;
   }

 private:
   SimulatedDevice m_device;
   bool m_other_user;
};

using DeviceReadOnlyCommands = DeviceTestWithParam<ReadOnlySetup>;

TEST_P(DeviceReadOnlyCommands, ReadsAsOnAWritableDevice)
{
   const ReadOnlySetup & s = GetParam();
   const Prepared writable({}, false);
   const Prepared read_only(s.options, s.other_user);
   for (const Command & c : kReads)
   {
      SCOPED_TRACE(shown(c));
      const RunResult expected = writable.run(c);
      ASSERT_EQ(expected.status, 0) << expected.output << expected.errors;
      const RunResult r = read_only.run(c);
      EXPECT_EQ(r.output, expected.output);
      EXPECT_EQ(r.errors, expected.errors);
      EXPECT_EQ(r.status, expected.status);
   }
   EXPECT_EQ(read_only.device().sandbox().dir.read_bytes("out/backup.bin"), production_image().bytes);
   EXPECT_EQ(read_only.device().image(), production_image().bytes);
   EXPECT_EQ(read_only.device().lock(), "locked\n");
}

TEST_P(DeviceReadOnlyCommands, WritesFailAtOnceWithTheReason)
{
   const ReadOnlySetup & s = GetParam();
   const Prepared read_only(s.options, s.other_user);
   const SimulatedDevice & device = read_only.device();
   for (const WriteCommand & w : kWrites)
   {
      SCOPED_TRACE(shown(w.command));
      const size_t logged_before = device.log_lines().size();
      const RunResult r = read_only.run(w.command);
      const std::string message = replaced(replaced(w.message, "{E}", device.eeprom_path()), "{R}", s.reason);
      EXPECT_EQ(r.output, w.command.image ? "" : message);
      EXPECT_EQ(r.errors, w.command.image ? message : "");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(entries(read_only.run_dir()), 0U) << "something was left in the run-time directory";
      EXPECT_EQ(device.lock(), "locked\n");
      const std::vector<std::string> log = device.log_lines();
      EXPECT_TRUE(std::none_of(log.begin() + static_cast<std::ptrdiff_t>(std::min(logged_before, log.size())),
                               log.end(),
                               [](const std::string & line) { return line.find("vmkd") != std::string::npos; }))
         << "the protection was lifted";
      EXPECT_EQ(device.image(), production_image().bytes);
   }
}

INSTANTIATE_TEST_SUITE_P(DeviceReadOnlyCommands, DeviceReadOnlyCommands, testing::ValuesIn(kSetups),
                         [](const testing::TestParamInfo<ReadOnlySetup> & info)
                         { return std::string(info.param.name); });
}  // namespace
