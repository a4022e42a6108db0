/*
 * Gives the library's tests their shared helpers. A global environment moves each test process
 * into a temporary folder of its own that holds a "run" subfolder. The open helpers wrap the
 * handle before checking the result, so it is closed even when the open fails. The other helpers
 * turn field texts and commit changes into strings, list open descriptors, and catch descriptors 1
 * and 2 in one temporary file until finish() puts them back.
 */
#include "lib_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace
{
// The test build's run-time directory is ./run, as a controller has /run:
// the library never lifts the protection without its marker there. Each
// test process has a folder of its own as its working folder: test
// processes running side by side must not find each other's markers, or
// lock files named by a device and inode that another's mount used before.
class RunDirectory : public testing::Environment
{
 public:
   // The old working folder is saved before the change so that TearDown can return to it. If
   // either call fails the process aborts, since the tests would otherwise share one run folder. A
   // working path longer than the 4096-byte buffer also makes getcwd fail.
   void SetUp() override
   {
      m_folder = std::make_unique<TempDir>();
      if ((getcwd(m_previous, sizeof(m_previous)) == nullptr) || (chdir(m_folder->path().c_str()) != 0))
      {
         std::abort();
      }
      m_folder->make_dir("run");
   }
   // Leaves the temporary folder before the TempDir is released.
   void TearDown() override
   {
      (void)chdir(m_previous);
      m_folder.reset();
   }

 private:
   std::unique_ptr<TempDir> m_folder;
   char m_previous[4096] = {};
};

// GoogleTest takes ownership of the environment, and registering it during static initialisation
// makes it run around every test.
const testing::Environment * const kRunDirectory = testing::AddGlobalTestEnvironment(new RunDirectory);
}  // namespace

// The Handle is built before the check, so a handle from a failed open is still closed.
Handle open_device(const std::string & conf)
{
   zel_eep * e = nullptr;
   const int result = zel_eep_open(&e, conf.c_str());
   Handle handle(e);
   EXPECT_EQ(result, ZEL_EEP_OK) << zel_eep_message(e);
   return handle;
}

Handle open_image(const std::string & path)
{
   zel_eep * e = nullptr;
   const int result = zel_eep_open_image(&e, path.c_str());
   Handle handle(e);
   EXPECT_EQ(result, ZEL_EEP_OK) << zel_eep_message(e);
   return handle;
}

// A negative length is the library's error code and is shown in the text, for example -3 as
// "<error -3>". The 256-byte buffer bounds the text that a get can return.
std::string text_of(zel_eep * e, const char * field)
{
   char buffer[256];
   const int length = zel_eep_get(e, field, buffer, sizeof(buffer));
   return (length >= 0) ? std::string(buffer, static_cast<size_t>(length)) : "<error " + std::to_string(length) + ">";
}

// Stops at the first index the library refuses and ends the text with a marker line for that
// index.
std::string changes_of(const zel_eep * e)
{
   std::string text;
   const int count = zel_eep_change_count(e);
   for (int index = 0; index < count; ++index)
   {
      const char * field = nullptr;
      const char * old_text = nullptr;
      const char * new_text = nullptr;
      if (zel_eep_change(e, static_cast<size_t>(index), &field, &old_text, &new_text) != ZEL_EEP_OK)
      {
         return text + "<no change " + std::to_string(index) + ">\n";
      }
      text += std::string(field) + ": " + old_text + " -> " + new_text + "\n";
   }
   return text;
}

// Skips "." and "..". The directory stream's own descriptor is removed, because it is open only
// while the listing runs.
std::set<int> open_descriptors()
{
   std::set<int> fds;
   DIR * const dir = opendir("/proc/self/fd");
   if (dir == nullptr)
   {
      ADD_FAILURE() << "cannot list /proc/self/fd";
      return fds;
   }
   for (const dirent * entry = readdir(dir); entry != nullptr; entry = readdir(dir))
   {
      if (entry->d_name[0] != '.')
      {
         fds.insert(std::atoi(entry->d_name));
      }
   }
   fds.erase(dirfd(dir));
   (void)closedir(dir);
   return fds;
}

// Flushing first sends text already buffered to the real outputs. Both descriptors are saved as
// close-on-exec copies numbered 3 or higher, then pointed at the same file, so standard output and
// error interleave in one text.
CapturedOutput::CapturedOutput()
{
   char path[] = "/tmp/zel_lib_output.XXXXXX";
   const int file = mkstemp(path);
   m_path = path;
   (void)std::fflush(stdout);
   (void)std::fflush(stderr);
   for (int fd = 1; fd <= 2; ++fd)
   {
      m_saved[fd - 1] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      (void)dup2(file, fd);
   }
   (void)close(file);
}

// The m_done flag lets the destructor call this again without harm. The flush happens before the
// restore, so text buffered during the capture lands in the file. The whole file is then read and
// unlinked.
std::string CapturedOutput::finish()
{
   if (!m_done)
   {
      m_done = true;
      (void)std::fflush(stdout);
      (void)std::fflush(stderr);
      for (int fd = 1; fd <= 2; ++fd)
      {
         (void)dup2(m_saved[fd - 1], fd);
         (void)close(m_saved[fd - 1]);
      }
      std::ifstream in(m_path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      m_text = text.str();
      (void)unlink(m_path.c_str());
   }
   return m_text;
}

// Restores the descriptors even when a test returns early.
CapturedOutput::~CapturedOutput()
{
   (void)finish();
}
