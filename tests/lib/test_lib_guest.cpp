// The library as a guest in a program's process: the program's SIGALRM
// handler, its pending alarm and its signal mask survive a 5-second busy
// wait and a commit; every descriptor the library opens is close-on-exec,
// never one of 0-2, and gone after zel_eep_close, also over many
// open/read/close cycles; a forked child's copy of a handle is refused and
// keeps no lock; a file-size limit is an error, not the end of the
// program; nothing is printed on any failure.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cli_harness.h"
#include "lib_support.h"
#include "other_process_lock.h"

namespace
{
// A controller's files as plain files: the configuration names the
// sandbox's EEPROM and lock file.
class LibGuest : public testing::Test
{
 protected:
   LibGuest()
   {
      box.set_eeprom(production_image());
      box.set_lock("locked\n");
   }

   std::string conf() const
   {
      return box.dir.path(kConfigFile);
   }

   Sandbox box;
};

volatile sig_atomic_t g_alarms = 0;

void on_alarm(int)
{
   g_alarms = g_alarms + 1;
}

struct AlarmCase
{
   const char * name;
   unsigned seconds;  // the program's alarm, set before the busy wait
   bool fires;        // during the wait
};

void PrintTo(const AlarmCase & c, std::ostream * os)
{
   *os << c.name;
}

class LibGuestAlarm : public LibGuest, public testing::WithParamInterface<AlarmCase>
{
};

// The program's handler (with its flags and mask), a blocked SIGUSR1 in its
// mask and its alarm are as before the wait; an alarm that comes due
// during the wait reaches the program's handler and does not cut the
// library's 5 seconds short.
TEST_P(LibGuestAlarm, ProgramsAlarmSurvivesABusyWait)
{
   const AlarmCase & c = GetParam();
   Handle e = open_device(conf());
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(e.get(), "udreqdf", "1"), ZEL_EEP_OK);
   OtherProcessLock other(box.dir.path(kEepromFile), O_RDWR, LOCK_EX);

   struct sigaction mine = {};
   mine.sa_handler = &on_alarm;
   mine.sa_flags = SA_RESTART;
   (void)sigemptyset(&mine.sa_mask);
   (void)sigaddset(&mine.sa_mask, SIGUSR2);
   struct sigaction previous = {};
   ASSERT_EQ(sigaction(SIGALRM, &mine, &previous), 0);
   sigset_t mask;
   (void)sigemptyset(&mask);
   (void)sigaddset(&mask, SIGUSR1);
   sigset_t previous_mask;
   ASSERT_EQ(sigprocmask(SIG_BLOCK, &mask, &previous_mask), 0);
   g_alarms = 0;

   const auto start = std::chrono::steady_clock::now();
   (void)alarm(c.seconds);
   CapturedOutput output;
   const int result = zel_eep_commit(e.get(), 0U);
   const unsigned remaining = alarm(0U);
   const std::string printed = output.finish();
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

   struct sigaction after = {};
   (void)sigaction(SIGALRM, &previous, &after);
   sigset_t mask_after;
   (void)sigprocmask(SIG_SETMASK, &previous_mask, &mask_after);

   EXPECT_EQ(printed, "");
   EXPECT_EQ(result, ZEL_EEP_E_BUSY) << zel_eep_message(e.get());
   EXPECT_GE(seconds, 5.0);
   EXPECT_LT(seconds, 60.0);
   EXPECT_EQ(after.sa_handler, &on_alarm);
   EXPECT_EQ(after.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND), SA_RESTART);
   EXPECT_EQ(sigismember(&after.sa_mask, SIGUSR2), 1);
   EXPECT_EQ(sigismember(&mask_after, SIGUSR1), 1);
   EXPECT_EQ(sigismember(&mask_after, SIGALRM), 0);
   if (c.fires)
   {
      EXPECT_EQ(g_alarms, 1);
      EXPECT_EQ(remaining, 0U);
   }
   else
   {
      // Still pending, with what is left of it: alarm() rounds to seconds.
      EXPECT_EQ(g_alarms, 0);
      EXPECT_LE(static_cast<double>(remaining), c.seconds - seconds + 1.0);
      EXPECT_GE(static_cast<double>(remaining), c.seconds - seconds - 1.0);
   }
}

const AlarmCase kAlarmCases[] = {
   {"PendingAfterTheWait", 30U, false},
   {"DueDuringTheWait", 2U, true},
};

INSTANTIATE_TEST_SUITE_P(, LibGuestAlarm, testing::ValuesIn(kAlarmCases),
                         [](const testing::TestParamInfo<AlarmCase> & info) { return info.param.name; });

// Every descriptor the handle holds, through a read, a commit and its own
// lock, is close-on-exec, and none is left after zel_eep_close; the
// signal mask is the program's after each call.
TEST_F(LibGuest, DescriptorsCloseOnExecAndClosed)
{
   const std::set<int> before = open_descriptors();
   sigset_t usr1;
   (void)sigemptyset(&usr1);
   (void)sigaddset(&usr1, SIGUSR1);
   sigset_t previous_mask;
   ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &previous_mask), 0);
   const auto expect_cloexec = [&before](const char * when)
   {
      for (const int fd : open_descriptors())
      {
         if (before.count(fd) == 0U)
         {
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " " << when;
         }
      }
   };
   sigset_t programs_mask;
   (void)sigprocmask(SIG_SETMASK, nullptr, &programs_mask);
   const auto expect_mask = [&programs_mask](const char * when)
   {
      sigset_t now;
      (void)sigprocmask(SIG_SETMASK, nullptr, &now);
      for (int signal = 1; signal < NSIG; ++signal)
      {
         EXPECT_EQ(sigismember(&now, signal), sigismember(&programs_mask, signal))
            << "signal " << signal << " " << when;
      }
   };

   for (const bool image : {false, true})
   {
      SCOPED_TRACE(image ? "image file" : "EEPROM");
      {
         Handle e = image ? open_image(box.dir.path(kEepromFile)) : open_device(conf());
         ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
         expect_cloexec("after the read");
         if (!image)
         {
            ASSERT_EQ(zel_eep_lock(e.get()), ZEL_EEP_OK);
            expect_cloexec("under the lock");
            ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
         }
         ASSERT_EQ(zel_eep_set(e.get(), "ecuudcounter", image ? "8" : "7"), ZEL_EEP_OK);
         EXPECT_EQ(zel_eep_commit(e.get(), 0U), 1) << zel_eep_message(e.get());
         expect_cloexec("after the commit");
         expect_mask("after the commit");
         if (!image)
         {
            EXPECT_EQ(zel_eep_unlock(e.get()), ZEL_EEP_OK);
         }
      }
      EXPECT_EQ(open_descriptors(), before);
   }
   // A lock still held goes with the handle.
   {
      Handle e = open_device(conf());
      ASSERT_EQ(zel_eep_lock(e.get()), ZEL_EEP_OK);
   }
   EXPECT_EQ(open_descriptors(), before);
   const OtherProcessLock other(box.dir.path(kEepromFile), O_RDONLY,
                                [](const int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; });
   EXPECT_TRUE(other.held());
   (void)sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

// Many open/read/close cycles leave no descriptor behind (and, in the
// sanitizer build, no memory).
TEST_F(LibGuest, ManyCyclesLeakNoDescriptor)
{
   const int cycles = kSampleLongRuns ? 500 : 10000;
   box.dir.write("unit.bin", production_image().bytes);
   const std::set<int> before = open_descriptors();
   int failures = 0;
   for (int cycle = 0; cycle < cycles; ++cycle)
   {
      zel_eep * e = nullptr;
      const bool image = (cycle % 2) != 0;
      const int opened =
         image ? zel_eep_open_image(&e, box.dir.path("unit.bin").c_str()) : zel_eep_open(&e, conf().c_str());
      char text[32];
      if ((opened != ZEL_EEP_OK) || (zel_eep_read(e) != ZEL_EEP_OK) ||
          (zel_eep_get(e, "ecuudcounter", text, sizeof(text)) != 1))
      {
         ++failures;
      }
      zel_eep_close(e);
   }
   EXPECT_EQ(failures, 0);
   EXPECT_EQ(open_descriptors(), before);
}

// A lock holder that forks: the child's copy of the handle refuses every
// call and its close gives nothing up, and the parent's unlock gives the
// lock up although the child still holds copies of its descriptors.
TEST_F(LibGuest, ForkedCopyRefusedAndUnlockReleases)
{
   Handle e = open_device(conf());
   ASSERT_EQ(zel_eep_lock(e.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_read(e.get()), ZEL_EEP_OK);
   ASSERT_EQ(zel_eep_set(e.get(), "ecuudcounter", "7"), ZEL_EEP_OK);
   int report[2] = {-1, -1};
   int hold[2] = {-1, -1};
   ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
   ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0)
   {
      (void)close(report[0]);
      (void)close(hold[1]);
      char text[16];
      const int results[] = {zel_eep_read(e.get()), zel_eep_get(e.get(), "udreqdf", text, sizeof(text)),
                             zel_eep_commit(e.get(), 0U), zel_eep_unlock(e.get()), zel_eep_lock(e.get())};
      (void)!write(report[1], results, sizeof(results));
      char byte = 0;
      (void)!read(hold[0], &byte, 1U);
      zel_eep_close(e.release());
      _exit(0);
   }
   (void)close(report[1]);
   (void)close(hold[0]);
   int results[5] = {};
   const bool reported = read(report[0], results, sizeof(results)) == static_cast<ssize_t>(sizeof(results));
   // A descriptor of its own, as another process's: flock is per open file.
   const auto other_locks = [this]
   {
      const int fd = open(box.dir.path(kEepromFile).c_str(), O_RDONLY | O_CLOEXEC);
      const bool taken = (fd >= 0) && (flock(fd, LOCK_EX | LOCK_NB) == 0);
      (void)close(fd);
      return taken;
   };
   const bool taken_while_locked = other_locks();
   const int unlocked = zel_eep_unlock(e.get());
   const bool taken_after_unlock = other_locks();
   (void)close(hold[1]);
   int status = -1;
   (void)waitpid(child, &status, 0);
   (void)close(report[0]);

   EXPECT_TRUE(reported);
   for (const int result : results)
   {
      EXPECT_EQ(result, ZEL_EEP_E_STATE);
   }
   EXPECT_FALSE(taken_while_locked);
   EXPECT_EQ(unlocked, ZEL_EEP_OK);
   EXPECT_TRUE(taken_after_unlock) << "the child's copy kept the lock";
   EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0));
   // The child wrote nothing; the parent's staged change is its own.
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
   EXPECT_EQ(zel_eep_commit(e.get(), 0U), 1) << zel_eep_message(e.get());
   EXPECT_EQ(text_of(e.get(), "ecuudcounter"), "7");
}

// With standard input, output or error closed, no descriptor of the
// library's takes their place: it would be taken for the program's stream
// (and the library's own file for standard input).
TEST_F(LibGuest, NeverTakesStandardDescriptors)
{
   box.dir.write("unit.bin", production_image().bytes);
   for (const std::vector<int> & closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}})
   {
      std::string trace;
      for (const int fd : closed)
      {
         trace += std::to_string(fd) + " ";
      }
      SCOPED_TRACE("closed: " + trace);
      int saved[3] = {-1, -1, -1};
      for (const int fd : closed)
      {
         saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
         ASSERT_GE(saved[fd], 0);
      }
      std::vector<std::pair<std::string, int>> results;
      std::string taken;
      const auto after = [&taken, &closed](const std::string & what)
      {
         for (const int fd : closed)
         {
            if (fcntl(fd, F_GETFD) != -1)
            {
               taken += what + " left " + std::to_string(fd) + " open; ";
            }
         }
      };
      for (const int fd : closed)
      {
         (void)close(fd);
      }
      for (const bool image : {false, true})
      {
         const std::string kind = image ? "image: " : "EEPROM: ";
         zel_eep * e = nullptr;
         results.emplace_back(kind + "open", image ? zel_eep_open_image(&e, box.dir.path("unit.bin").c_str())
                                                   : zel_eep_open(&e, conf().c_str()));
         after(kind + "open");
         results.emplace_back(kind + "read", zel_eep_read(e));
         after(kind + "read");
         if (!image)
         {
            results.emplace_back(kind + "lock", zel_eep_lock(e));
            after(kind + "lock");
            results.emplace_back(kind + "read under the lock", zel_eep_read(e));
            after(kind + "read under the lock");
         }
         results.emplace_back(kind + "set", zel_eep_set(e, "ecuudcounter", image ? "8" : "7"));
         results.emplace_back(kind + "commit", zel_eep_commit(e, 0U) - 1);
         after(kind + "commit");
         results.emplace_back(kind + "restore", zel_eep_set(e, "ecuudcounter", "3"));
         results.emplace_back(kind + "commit back", zel_eep_commit(e, 0U) - 1);
         if (!image)
         {
            results.emplace_back(kind + "unlock", zel_eep_unlock(e));
         }
         zel_eep_close(e);
      }
      for (const int fd : closed)
      {
         (void)dup2(saved[fd], fd);
         (void)close(saved[fd]);
      }
      EXPECT_EQ(taken, "");
      for (const auto & [what, result] : results)
      {
         EXPECT_EQ(result, ZEL_EEP_OK) << what;
      }
   }
}

// A program that keeps SIGXFSZ's default action (ending the process) and
// has a file-size limit below the EEPROM's lists: past the limit the write
// fails as an error, the protection is restored, and the program lives on
// with no SIGXFSZ left pending and its mask as it was.
TEST_F(LibGuest, FileSizeLimitFailsTheCommitNotTheProgram)
{
   const std::string conf_path = conf();
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0)
   {
      (void)std::signal(SIGXFSZ, SIG_DFL);
      sigset_t none;
      (void)sigemptyset(&none);
      (void)sigprocmask(SIG_SETMASK, &none, nullptr);
      const struct rlimit limit = {100, 100};
      zel_eep * e = nullptr;
      if ((setrlimit(RLIMIT_FSIZE, &limit) != 0) || (zel_eep_open(&e, conf_path.c_str()) != ZEL_EEP_OK) ||
          (zel_eep_read(e) != ZEL_EEP_OK) || (zel_eep_set(e, "ecuudcounter", "7") != ZEL_EEP_OK))
      {
         _exit(100);
      }
      const int result = zel_eep_commit(e, 0U);
      zel_eep_close(e);
      sigset_t pending;
      sigset_t mask;
      if ((sigpending(&pending) != 0) || (sigismember(&pending, SIGXFSZ) == 1) ||
          (sigprocmask(SIG_SETMASK, nullptr, &mask) != 0) || (sigismember(&mask, SIGXFSZ) == 1))
      {
         _exit(101);
      }
      _exit(-result);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), -ZEL_EEP_E_DEVICE);
   EXPECT_EQ(box.lock(), "locked\n");
   EXPECT_TRUE(same_bytes(box.eeprom(), production_image().bytes));
}

// Failures of every kind print nothing: a missing or bad configuration, a
// missing EEPROM, calls out of order, bad input, a damaged list, a null
// handle.
TEST_F(LibGuest, FailuresPrintNothing)
{
   box.dir.write("bad.conf", std::string("eeprom_file =\n"));
   box.dir.write("missing.conf", box.config_for(box.dir.path("missing.bin"), box.dir.path(kLockFile)));
   box.dir.write("damaged.bin", production_image().break_crc(kListSystem).bytes);
   CapturedOutput output;
   std::vector<std::pair<const char *, int>> failed;
   for (const char * name : {"none.conf", "bad.conf", "missing.conf"})
   {
      zel_eep * e = nullptr;
      const int opened = zel_eep_open(&e, box.dir.path(name).c_str());
      failed.emplace_back(name, (opened == ZEL_EEP_OK) ? zel_eep_read(e) : opened);
      zel_eep_close(e);
   }
   zel_eep * e = nullptr;
   (void)zel_eep_open(&e, conf().c_str());
   char text[16];
   failed.emplace_back("get before a read", zel_eep_get(e, "udreqdf", text, sizeof(text)));
   failed.emplace_back("list state before a read", zel_eep_list_state(e, "system"));
   zel_eep_close(e);
   e = nullptr;
   (void)zel_eep_open_image(&e, box.dir.path("damaged.bin").c_str());
   (void)zel_eep_read(e);
   failed.emplace_back("unknown field", zel_eep_set(e, "nosuchfield", "1"));
   failed.emplace_back("bad value", zel_eep_set(e, "udreqdf", "-1"));
   failed.emplace_back("bad description", zel_eep_set_description(e, "{", 1U, "bad.json"));
   (void)zel_eep_set(e, "testcounter", "4");
   failed.emplace_back("damaged list", zel_eep_commit(e, ZEL_EEP_IDENTITY));
   failed.emplace_back("unlock without lock", zel_eep_unlock(e));
   zel_eep_close(e);
   failed.emplace_back("null handle read", zel_eep_read(nullptr));
   failed.emplace_back("null handle commit", zel_eep_commit(nullptr, 0U));
   zel_eep_close(nullptr);
   const std::string printed = output.finish();

   EXPECT_EQ(printed, "");
   for (const auto & [what, result] : failed)
   {
      EXPECT_LT(result, 0) << what;
   }
}
}  // namespace
