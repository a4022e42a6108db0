// A simulated controller for one test: zel_eep_sim serving an EEPROM image
// in a fresh temporary directory, mounted before the constructor returns
// and always unmounted again: by stop(), by the destructor (also when an
// assertion or exception ends the test), and when the test process dies.
// When it dies alone the simulator gets SIGTERM and unmounts. A time-out of
// ctest kills the test with every process below it, the simulator and
// FUSE's unmount helper included: a guard process started outside that
// tree then unmounts the directory and removes it.
//
// The directory is the sandbox's: eeprom.bin is the image the simulator
// serves, dev/ the mountpoint, device.log the simulator's log, and the
// sandbox's configuration names dev/eeprom and dev/lock, so sandbox().run()
// runs the tool against the device.
#ifndef ZEL_TEST_SIMULATED_DEVICE_H
#define ZEL_TEST_SIMULATED_DEVICE_H

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "cli_harness.h"
#include "eeprom_image.h"

// Options for the EEPROM of a read-only chip: mode 0444, and opening it for
// writing fails with EACCES, for root too; reads and the lock file work.
extern const std::vector<std::string> kReadOnlyEeprom;
// Options for a read-only mount of the device (as a read-only bind mount):
// opening either file for writing fails with EROFS; reads work.
extern const std::vector<std::string> kReadOnlyMount;

class SimulatedDevice
{
 public:
   // Starts zel_eep_sim with these options (--log is added) on a copy of
   // the image; throws std::runtime_error with the simulator's message when
   // it exits or does not mount within 10 seconds. The device's files have
   // the modes and owners of the kernel's (eeprom 0600, lock 0644, owned by
   // root); chmod and chown change them and the kernel checks every access
   // against them, other users' too.
   explicit SimulatedDevice(const EepromImage & image, const std::vector<std::string> & options = {});
   ~SimulatedDevice();
   SimulatedDevice(const SimulatedDevice &) = delete;
   SimulatedDevice & operator=(const SimulatedDevice &) = delete;

   std::string mountpoint() const;
   std::string eeprom_path() const;  // the mounted EEPROM file
   std::string lock_path() const;    // the mounted lock file
   // Whether a file system is mounted on the mountpoint (a dead one too).
   bool mounted() const;

   // The lock file's text, read through the mount (the read is logged).
   std::string lock() const;
   // The log's lines so far, without line ends.
   std::vector<std::string> log_lines() const;
   // Waits, at most 10 seconds, for a log line that starts with the text.
   bool wait_for_log(const std::string & start) const;
   // The image file's bytes now: what the device holds.
   std::vector<uint8_t> image() const;
   // What the simulator printed to standard error.
   std::string errors() const;
   pid_t pid() const
   {
      return m_pid;
   }

   // Sends the signal (none when 0: after an unmount from outside), waits
   // for the simulator to end and returns its exit status: -1 when a signal
   // ended it or it had to be killed after 10 s, kLeftMounted when it ended
   // but left its directory mounted. Does nothing when already stopped.
   int stop(int signal = SIGTERM);
   static constexpr int kLeftMounted = -2;
   // Stops and starts again on the image as it is now, with new options.
   void restart(const std::vector<std::string> & options);

   // Lets other users reach the mountpoint and read the sandbox's files
   // (the configuration among them); the device's files keep their modes.
   void let_others_in() const;

   // Runs the tool with a configuration that names the device's files.
   const Sandbox & sandbox() const
   {
      return m_sandbox;
   }
   RunResult run(const std::vector<std::string> & args) const
   {
      return m_sandbox.run(args);
   }

 private:
   void start(const std::vector<std::string> & options);
   void end_simulator(int signal);
   // Tells the guard that the test ended the simulator itself.
   void release_guard();

   Sandbox m_sandbox;
   pid_t m_pid = -1;
   int m_status = -1;
   int m_lifeline = -1;  // the test's end of the connection the guard waits on
};

// Why the device tests cannot run here ("" when they can).
std::string device_unavailable_reason();

// Base for tests that need the device: skips them, with the reason, on a
// machine without FUSE.
class DeviceTest : public testing::Test
{
 protected:
   void SetUp() override
   {
      const std::string reason = device_unavailable_reason();
      if (!reason.empty())
      {
         GTEST_SKIP() << reason;
      }
   }
};

template <typename Param>
class DeviceTestWithParam : public DeviceTest, public testing::WithParamInterface<Param>
{
};

// The path of the simulator program the tests start.
extern const char * const kSimProgram;

// Lines of a device log that start with the text.
size_t count_lines(const std::vector<std::string> & lines, const std::string & start);
// The log's EEPROM writes ("eeprom write ADDRESS ...") whose address lies in
// none of the [first, end) ranges.
std::vector<std::string> writes_outside(const std::vector<std::string> & lines,
                                        const std::vector<std::pair<uint32_t, uint32_t>> & ranges);

#endif
