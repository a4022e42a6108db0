// The device's files as the kernel keeps them: modes and owners that chmod
// and chown change and stat reports, other users let in or kept out by
// them, and the EEPROM of a read-only chip, which nobody opens for writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "simulated_device.h"

namespace
{
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr off_t kProbeAt = 300;  // an EEPROM byte inside the lists

// errno after a call that returned -1; 0 when it succeeded.
int error_of(long result)
{
   return (result < 0) ? errno : 0;
}

// The action run in a child as nobody (group nogroup, no other groups):
// its errno, 0 when it succeeded; 255 when the child could not become
// nobody.
int as_nobody_in_child(const std::function<int()> & action)
{
   const pid_t pid = fork();
   if (pid == 0)
   {
      const bool switched = (setgroups(0U, nullptr) == 0) && (setresgid(kNogroup, kNogroup, kNogroup) == 0) &&
                            (setresuid(kNobody, kNobody, kNobody) == 0);
      _exit(switched ? action() : 255);
   }
   int status = 0;
   (void)waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int read_one(const std::string & path, off_t offset)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0)
   {
      return errno;
   }
   char byte = 0;
   const int error = (pread(fd, &byte, 1U, offset) == 1) ? 0 : EIO;
   (void)close(fd);
   return error;
}

int write_at(const std::string & path, const std::string & data, off_t offset)
{
   const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
   if (fd < 0)
   {
      return errno;
   }
   const ssize_t written = pwrite(fd, data.data(), data.size(), offset);
   const int error = (written == static_cast<ssize_t>(data.size())) ? 0 : ((written < 0) ? errno : EIO);
   (void)close(fd);
   return error;
}

struct FileStatus
{
   mode_t mode;
   uid_t uid;
   gid_t gid;
};

bool operator==(const FileStatus & a, const FileStatus & b)
{
   return (a.mode == b.mode) && (a.uid == b.uid) && (a.gid == b.gid);
}

void PrintTo(const FileStatus & s, std::ostream * os)
{
   *os << std::oct << s.mode << std::dec << " " << s.uid << ":" << s.gid;
}

FileStatus stat_of(const std::string & path)
{
   struct stat status = {};
   if (stat(path.c_str(), &status) != 0)
   {
      return {0, 0, 0};
   }
   return {status.st_mode, status.st_uid, status.st_gid};
}

using DeviceModes = DeviceTest;

TEST_F(DeviceModes, ChmodAndChownChangeWhatStatReports)
{
   const SimulatedDevice device(production_image());
   const uid_t uid = getuid();
   const gid_t gid = getgid();
   EXPECT_EQ(stat_of(device.eeprom_path()), (FileStatus{S_IFREG | 0600, uid, gid}));
   EXPECT_EQ(stat_of(device.lock_path()), (FileStatus{S_IFREG | 0644, uid, gid}));
   EXPECT_EQ(stat_of(device.mountpoint()), (FileStatus{S_IFDIR | 0755, uid, gid}));

   EXPECT_EQ(error_of(chmod(device.eeprom_path().c_str(), 0644)), 0);
   EXPECT_EQ(error_of(chown(device.eeprom_path().c_str(), kNobody, static_cast<gid_t>(-1))), 0);
   EXPECT_EQ(error_of(chmod(device.lock_path().c_str(), 0660)), 0);
   EXPECT_EQ(error_of(chown(device.lock_path().c_str(), static_cast<uid_t>(-1), kNogroup)), 0);
   EXPECT_EQ(error_of(chmod(device.mountpoint().c_str(), 0711)), 0);
   EXPECT_EQ(stat_of(device.eeprom_path()), (FileStatus{S_IFREG | 0644, kNobody, gid}));
   EXPECT_EQ(stat_of(device.lock_path()), (FileStatus{S_IFREG | 0660, uid, kNogroup}));
   EXPECT_EQ(stat_of(device.mountpoint()), (FileStatus{S_IFDIR | 0711, uid, gid}));
   // Modes and owners are the files', the content stays the device's.
   EXPECT_EQ(device.lock(), "locked\n");
   EXPECT_EQ(device.image(), production_image().bytes);
}

// One access by another user to a file of the device under a mode and
// owner set as root sets them.
struct OtherUserCase
{
   const char * name;
   std::vector<std::string> options;
   bool on_lock;  // the lock file, else the EEPROM
   mode_t mode;   // 0: as the device starts
   bool owned_by_nobody;
   bool write;  // else read
   int error;   // errno, 0: it succeeded
};

void PrintTo(const OtherUserCase & c, std::ostream * os)
{
   *os << c.name;
}

class DeviceOtherUser : public DeviceTestWithParam<OtherUserCase>
{
};

TEST_P(DeviceOtherUser, GetsWhatTheModeAllows)
{
   const OtherUserCase & c = GetParam();
   const SimulatedDevice device(production_image(), c.options);
   device.let_others_in();
   const std::string path = c.on_lock ? device.lock_path() : device.eeprom_path();
   if (c.mode != 0U)
   {
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
   }
   if (c.owned_by_nobody)
   {
      ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
   }
   const std::string data = c.on_lock ? "vmkd" : "\x5A";
   const off_t offset = c.on_lock ? 0 : kProbeAt;
   const int error =
      as_nobody_in_child([&] { return c.write ? write_at(path, data, offset) : read_one(path, offset); });
   EXPECT_EQ(error, c.error) << std::strerror(error);
   // A write let in reaches the device; one kept out changes nothing.
   const bool switched = c.on_lock && c.write && (c.error == 0);
   EXPECT_EQ(device.lock(), switched ? "unlocked\n" : "locked\n");
   EXPECT_EQ(device.image(), production_image().bytes);  // the EEPROM is protected: nothing is stored
   const std::vector<std::string> log = device.log_lines();
   const auto eeprom_calls =
      std::count_if(log.begin(), log.end(), [](const std::string & line) { return line.rfind("eeprom ", 0U) == 0U; });
   EXPECT_EQ(eeprom_calls, (!c.on_lock && (c.error == 0)) ? 1 : 0);
}

const OtherUserCase kOtherUserCases[] = {
   {"ReadsEepromAt0644", {}, false, 0644, false, false, 0},
   {"RefusedWritingEepromAt0644", {}, false, 0644, false, true, EACCES},
   {"RefusedReadingEepromAt0600", {}, false, 0, false, false, EACCES},
   {"WritesEepromItOwns", {}, false, 0, true, true, 0},
   {"ReadsReadOnlyEeprom", kReadOnlyEeprom, false, 0, false, false, 0},
   {"RefusedWritingReadOnlyEepromItOwns", kReadOnlyEeprom, false, 0600, true, true, EACCES},
   {"ReadsLock", {}, true, 0, false, false, 0},
   {"RefusedWritingLockAt0644", {}, true, 0, false, true, EACCES},
   {"WritesLockAt0666", {}, true, 0666, false, true, 0},
};

INSTANTIATE_TEST_SUITE_P(DeviceOtherUser, DeviceOtherUser, testing::ValuesIn(kOtherUserCases),
                         [](const testing::TestParamInfo<OtherUserCase> & info)
                         { return std::string(info.param.name); });

// Root included, nobody opens a read-only EEPROM for writing: the chip's
// file (whatever its mode says) or any file of a read-only mount. Reads work
// as ever, and the chip's switch too.
struct ReadOnlyCase
{
   const char * name;
   std::vector<std::string> options;
   mode_t eeprom_mode;  // as stat reports it, type included
   int error;           // of every open for writing, and of chmod (0: it works)
   int lock_error;      // of writing the lock file
};

void PrintTo(const ReadOnlyCase & c, std::ostream * os)
{
   *os << c.name;
}

class DeviceReadOnly : public DeviceTestWithParam<ReadOnlyCase>
{
};

TEST_P(DeviceReadOnly, RefusesEveryOpenForWriting)
{
   const ReadOnlyCase & c = GetParam();
   std::vector<std::string> options = c.options;
   options.insert(options.end(), {"--lock", "unlocked"});
   const SimulatedDevice device(production_image(), options);
   const std::string path = device.eeprom_path();
   EXPECT_EQ(stat_of(path).mode, c.eeprom_mode);
   for (const int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND})
   {
      EXPECT_EQ(error_of(open(path.c_str(), flags | O_CLOEXEC)), c.error) << flags;
   }
   // A mode that lets everybody write changes nothing for the chip.
   const int chmod_error = error_of(chmod(path.c_str(), 0666));
   EXPECT_EQ(chmod_error, (c.error == EROFS) ? EROFS : 0);
   EXPECT_EQ(error_of(open(path.c_str(), O_RDWR | O_CLOEXEC)), c.error);
   EXPECT_EQ(read_one(path, kProbeAt), 0);
   EXPECT_EQ(write_at(device.lock_path(), "lock\n", 0), c.lock_error);
   EXPECT_EQ(device.lock(), (c.lock_error == 0) ? "locked\n" : "unlocked\n");
   EXPECT_EQ(device.image(), production_image().bytes);
}

const ReadOnlyCase kReadOnlyCases[] = {
   {"Chip", kReadOnlyEeprom, S_IFREG | 0444, EACCES, 0},
   {"Mount", kReadOnlyMount, S_IFREG | 0600, EROFS, EROFS},
};

INSTANTIATE_TEST_SUITE_P(DeviceReadOnly, DeviceReadOnly, testing::ValuesIn(kReadOnlyCases),
                         [](const testing::TestParamInfo<ReadOnlyCase> & info)
                         { return std::string(info.param.name); });

// The fixture's way to run the tool as another user: on an EEPROM that
// user may read and write, the tool reads what root reads.
TEST_F(DeviceModes, ToolRunsAsAnotherUser)
{
   const SimulatedDevice device(production_image());
   device.let_others_in();
   ASSERT_EQ(chmod(device.eeprom_path().c_str(), 0666), 0);
   const RunResult as_root = device.run({"-r", "system"});
   ASSERT_EQ(as_root.status, 0) << as_root.output;
   const RunResult other = device.sandbox().run({"-r", "system"}, as_nobody());
   expect_run(other, as_root.output, 0);
}
}  // namespace
