// Both programs on the simulated device, as the access layer must behave:
// every signal that would end a writer is held while the protection is
// lifted, a file-size limit is an error, and each failure is reported as
// what happened (the image tool's standard output never holds an error).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "eeprom_image.h"
#include "other_process_lock.h"
#include "simulated_device.h"

namespace
{
RunOptions image_tool()
{
   RunOptions options;
   options.program = ZEL_IMAGE_TEST_PROGRAM;
   return options;
}

struct Program
{
   const char * name;
   std::vector<std::string> write;  // sets the ECU update counter to 9
   bool image;
};

const Program kPrograms[] = {
   {"zel_eep", {"-w", "ecuudcounter", "9"}, false},
   {"zel_eep_image", {"write", "ecuudcounter=9"}, true},
};

// Standard output, standard error and the exit status, exactly.
void expect_image_run(const RunResult & r, const std::string & output, int status, const std::string & errors)
{
   EXPECT_EQ(r.output, output);
   EXPECT_EQ(r.errors, errors);
   EXPECT_EQ(r.status, status);
}

uint16_t counter_on(const SimulatedDevice & device)
{
   const std::vector<uint8_t> bytes = device.image();
   return static_cast<uint16_t>(bytes[452] | (bytes[453] << 8U));
}

// ---------------------------------------------------------------------------
// A signal that arrives while the protection is lifted (sent once the lift
// is through, while the slow bus still carries the list) ends the writer
// only after the restore: exit as the signal asks, the switch locked, the
// list whole. A signal caught inside the write of a word would not show a
// fault: the device completes a request it was sent.

struct SignalCase
{
   int signal;
   const Program * program;
};

std::string signal_case_name(const testing::TestParamInfo<SignalCase> & info)
{
   const int signal = info.param.signal;
   const char * const name = sigabbrev_np(signal);  // none for the real-time signals
   return std::string(info.param.program->image ? "Image" : "Tool") +
          ((name != nullptr) ? std::string(name) : "RTMIN" + std::to_string(signal - SIGRTMIN));
}

std::vector<SignalCase> signal_cases()
{
   // SIGXFSZ is ignored by both programs (a file-size limit is an error):
   // FileSizeLimitIsAnError shows it.
   std::vector<int> signals = {SIGALRM, SIGUSR1, SIGUSR2,  SIGPIPE,  SIGVTALRM, SIGPROF,
                               SIGIO,   SIGXCPU, SIGRTMIN, SIGRTMAX, SIGTERM};
   if (kSampleLongRuns)
   {
      signals = {SIGALRM, SIGUSR1, SIGRTMIN};
   }
   std::vector<SignalCase> cases;
   for (const Program & program : kPrograms)
   {
      for (const int signal : signals)
      {
         cases.push_back(SignalCase{signal, &program});
      }
   }
   return cases;
}

using DeviceHeldSignal = DeviceTestWithParam<SignalCase>;

TEST_P(DeviceHeldSignal, EndsTheWriterOnlyAfterTheRestore)
{
   const SignalCase & c = GetParam();
   SimulatedDevice device(production_image(), {"--delay-ms", "150", "--lock-delay-ms", "200"});
   RunOptions options = c.program->image ? image_tool() : RunOptions{};
   ToolProcess writer = device.sandbox().start(c.program->write, options);
   ASSERT_TRUE(device.wait_for_log("lock write vmkd"));
   ASSERT_TRUE(writer.signal(c.signal));

   const RunResult r = writer.wait();

   EXPECT_EQ(r.signal, c.signal) << r.output << r.errors;
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(counter_on(device), 9U);
}

INSTANTIATE_TEST_SUITE_P(, DeviceHeldSignal, testing::ValuesIn(signal_cases()), signal_case_name);

class DeviceAccess : public DeviceTest
{
};

// An alarm inherited across exec fires while the protection is lifted (the
// reads before take 3 s, the lift 0.5 s, the list 4.5 s; the alarm at 6 s
// leaves 2.5 s for the program's start under a loaded emulator): it too
// waits for the restore.
TEST_F(DeviceAccess, InheritedAlarmWaitsForTheRestore)
{
   for (const Program & program : kPrograms)
   {
      SCOPED_TRACE(program.name);
      SimulatedDevice device(production_image(), {"--delay-ms", "1500", "--lock-delay-ms", "500"});
      RunOptions options = program.image ? image_tool() : RunOptions{};
      options.prefix = {"perl", "-e", "alarm 6; exec @ARGV or die"};

      const RunResult r = device.sandbox().run(program.write, options);

      EXPECT_EQ(r.signal, SIGALRM) << r.output << r.errors;
      EXPECT_EQ(device.lock(), "locked\n");
      EXPECT_EQ(counter_on(device), 9U);
   }
}

// A file-size limit below the list makes the write fail with EFBIG instead
// of ending the writer: exit 1, the reason named, the protection restored.
TEST_F(DeviceAccess, FileSizeLimitIsAnError)
{
   for (const Program & program : kPrograms)
   {
      SCOPED_TRACE(program.name);
      SimulatedDevice device(production_image());
      RunOptions options = program.image ? image_tool() : RunOptions{};
      options.file_size_limit = 300;

      const RunResult r = device.sandbox().run(program.write, options);

      const std::string where = device.eeprom_path() + ": writing ";
      if (program.image)
      {
         expect_image_run(r, "", 1, "zel_eep_image: " + where + "ecuupdate at address 450: File too large\n");
      }
      else
      {
         expect_run(
            r,
            "error: " + where +
               "ZelEcuUpdate at address 450: File too large\nerror: could not write desired entry: no activity\n",
            1);
      }
      EXPECT_EQ(device.lock(), "locked\n");
      EXPECT_EQ(counter_on(device), 3U);
   }
}

// ---------------------------------------------------------------------------
// What the image tool reports: every error on standard error, standard
// output empty in every failure, the exit status the device's (1).

struct StatusCase
{
   const char * name;
   std::vector<std::string> device_options;
   std::vector<std::string> args;
   std::string errors;  // {E} the EEPROM file, {L} the lock file
   int status;
   uint16_t counter;  // on the device afterwards
   const char * lock;
};

void PrintTo(const StatusCase & c, std::ostream * os)
{
   *os << c.name;
}

std::string filled(std::string text, const SimulatedDevice & device)
{
   for (const auto & [field, value] : {std::pair<std::string, std::string>{"{E}", device.eeprom_path()},
                                       std::pair<std::string, std::string>{"{L}", device.lock_path()}})
   {
      for (size_t at = text.find(field); at != std::string::npos; at = text.find(field))
      {
         text.replace(at, field.size(), value);
      }
   }
   return text;
}

using DeviceImageStatus = DeviceTestWithParam<StatusCase>;

TEST_P(DeviceImageStatus, ErrorsOnStandardErrorOnly)
{
   const StatusCase & c = GetParam();
   SimulatedDevice device(production_image(), c.device_options);
   const std::string backup = device.sandbox().dir.path("backup.bin");
   std::vector<std::string> args = c.args;
   for (std::string & arg : args)
   {
      arg = (arg == "{B}") ? backup : arg;
   }

   expect_image_run(device.sandbox().run(args, image_tool()), "", c.status, filled(c.errors, device));

   EXPECT_EQ(device.lock(), c.lock);
   EXPECT_EQ(counter_on(device), c.counter);
}

const StatusCase kStatusCases[] = {
   {"RefusedLockWord",
    {"--refuse-word", "lock"},
    {"write", "ecuudcounter=9"},
    "zel_eep_image: {L}: could not write to lock file\n"
    "zel_eep_image: {E}: written and verified, but the protection could not be restored: the switch refused \"lock\" "
    "(Input/output error)\n",
    1,
    9U,
    "unlocked\n"},
   {"WriteFault",
    {"--fail-write", "1"},
    {"write", "ecuudcounter=9"},
    "zel_eep_image: {E}: writing ecuupdate at address 450: Input/output error\n",
    1,
    3U,
    "locked\n"},
   {"ReadBackFault",
    {"--fail-read", "3"},
    {"write", "ecuudcounter=9"},
    "zel_eep_image: {E}: reading ecuupdate back at address 448: Input/output error\n",
    1,
    9U,
    "locked\n"},
   {"ShowDeviceFault", {"--fail-read", "1"}, {"show"}, "zel_eep_image: {E}: Input/output error\n", 1, 3U, "locked\n"},
   {"CheckDeviceFault", {"--fail-read", "1"}, {"check"}, "zel_eep_image: {E}: Input/output error\n", 1, 3U, "locked\n"},
   {"ReadDeviceFault",
    {"--fail-read", "1"},
    {"read", "{B}"},
    "zel_eep_image: {E}: Input/output error\n",
    1,
    3U,
    "locked\n"},
};

INSTANTIATE_TEST_SUITE_P(, DeviceImageStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase> & info) { return std::string(info.param.name); });

// Written is written: a report that cannot be printed makes the status 1,
// never "nothing written" (2).
TEST_F(DeviceAccess, UnprintableReportAfterTheWriteIsStatusOne)
{
   SimulatedDevice device(production_image());
   RunOptions options = image_tool();
   options.stdout_path = "/dev/full";

   const RunResult r = device.sandbox().run({"write", "ecuudcounter=9"}, options);

   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.errors, "zel_eep_image: standard output: write error\n");
   EXPECT_EQ(counter_on(device), 9U);
   EXPECT_EQ(device.lock(), "locked\n");
}

// show and check of the configured EEPROM while another writer holds it:
// busy is the device's status.
TEST_F(DeviceAccess, BusyEepromIsStatusOne)
{
   SimulatedDevice device(production_image());
   const OtherProcessLock holder(device.eeprom_path(), O_RDWR, LOCK_EX);

   expect_image_run(device.sandbox().run({"check"}, image_tool()), "", 1,
                    "zel_eep_image: " + device.eeprom_path() + ": resource busy\n");
   expect_run(device.run({"-r", "udreqdf"}), "error: could not read desired entry: resource busy\n", 1);
}
}  // namespace
