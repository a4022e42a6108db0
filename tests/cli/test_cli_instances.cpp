// Several instances of the tool on one EEPROM file: a command waits for the
// instance that holds the EEPROM (shared for reading, exclusive for writing)
// at most 5 seconds and then reports it busy; writers running at the same
// time lose no update and never see a half-written list.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "cli_harness.h"
#include "concurrent_updates.h"

namespace
{
// Holds a flock on a file, as another instance of the tool would.
class HeldLock
{
 public:
   HeldLock(const std::string & path, int operation) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
   {
      if ((m_fd < 0) || (flock(m_fd, operation) != 0))
      {
         ADD_FAILURE() << "cannot lock " << path;
      }
   }
   ~HeldLock()
   {
      if (m_fd >= 0)
      {
         close(m_fd);
      }
   }
   HeldLock(const HeldLock &) = delete;
   HeldLock & operator=(const HeldLock &) = delete;

 private:
   int m_fd;
};

enum class Wait
{
   kNone,    // answered at once
   kBounded  // answered after the tool's 5-second wait, once
};

struct BusyCase
{
   const char * name;
   int held;  // LOCK_SH or LOCK_EX
   std::vector<std::string> args;
   std::string output;
   int status;
   Wait wait;
};

void PrintTo(const BusyCase & c, std::ostream * os)
{
   *os << c.name;
}

class CliInstancesBusy : public ::testing::TestWithParam<BusyCase>
{
};

TEST_P(CliInstancesBusy, WaitsThenReports)
{
   const BusyCase & c = GetParam();
   Sandbox box;
   box.set_eeprom(production_image());
   // A handshake would leave this as "lockked\n".
   box.set_lock(" locked\n");
   const HeldLock other(box.dir.path(kEepromFile), c.held);

   const auto start = std::chrono::steady_clock::now();
   expect_run(box.run(c.args), c.output, c.status);
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

   if (c.wait == Wait::kNone)
   {
      EXPECT_LT(seconds, 3.0);
   }
   else
   {
      EXPECT_GT(seconds, 4.5);
      EXPECT_LT(seconds, 8.0) << "waited more than once";
   }
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
   EXPECT_EQ(box.lock(), " locked\n");
}

const std::string kReadBusy = "error: could not read desired entry: resource busy\n";
const std::string kWriteBusy = "error: could not write desired entry: resource busy\n";

const BusyCase kBusyCases[] = {
   {"ReadWhileWriting", LOCK_EX, {"-r", "variant"}, kReadBusy, 1, Wait::kBounded},
   {"WriteWhileWriting", LOCK_EX, {"-w", "udreqdf", "1"}, kWriteBusy, 1, Wait::kBounded},
   // The clear reads nothing first: its write is the first list access.
   {"ClearWhileWriting", LOCK_EX, {"-w", "udstat", "0"}, kWriteBusy, 1, Wait::kBounded},
   {"RepairWhileWriting",
    LOCK_EX,
    {"-f", "all"},
    "List \"TABLE_IDENT\" could not be read, doing nothing: ret=-4\n"
    "List \"SYSTEM\" could not be read, doing nothing: ret=-4\n",
    1,
    Wait::kBounded},
   {"ReadWhileReading", LOCK_SH, {"-r", "variant"}, "1234567\n", 0, Wait::kNone},
   {"WriteWhileReading", LOCK_SH, {"-w", "ecuudcounter", "9"}, kWriteBusy, 1, Wait::kBounded},
   // Nothing that ends before the first list access waits.
   {"Version", LOCK_EX, {"-v"}, "Program version: V1.04r0\nData version:    V1.02r0\n", 0, Wait::kNone},
   {"UnknownReadEntry", LOCK_EX, {"-r", "bogus"}, "error: invalid entry name: bogus\n", 1, Wait::kNone},
   {"ReadOnlyEntry", LOCK_EX, {"-w", "variant", "1"}, "error: entry is read-only\n", 0, Wait::kNone},
   {"OutOfRange", LOCK_EX, {"-w", "udreqdf", "256"}, "error: value out of range (0 .. 255)\n", 0, Wait::kNone},
   {"UnknownRepair", LOCK_EX, {"-f", "ALL"}, "error: invalid entry name: ALL\n", 1, Wait::kNone},
};

INSTANTIATE_TEST_SUITE_P(, CliInstancesBusy, ::testing::ValuesIn(kBusyCases),
                         [](const ::testing::TestParamInfo<BusyCase> & info) { return info.param.name; });

// Two update scripts write the two words of the ECU update list at the same
// time while a third reads it; see concurrent_updates.h.
TEST(CliInstancesConcurrent, NoLostUpdateNoTornList)
{
   // Under the emulator a sample of rounds still interleaves the instances.
   const int rounds = kToolIsEmulated ? 40 : 300;
   Sandbox box;
   box.set_eeprom(production_image());
   box.set_lock("locked\n");

   expect_concurrent_updates_serialised(box, rounds);

   EXPECT_EQ(box.lock(), "locked\n");
}
}  // namespace
