/*
 * `TempDir` creates a unique directory under TMPDIR, or /tmp when that is unset or empty. Its
 * destructor removes the whole tree depth-first with nftw, so entries go before their directory,
 * and symlinks are removed rather than followed. All file helpers address names inside the
 * directory through `path(name)`. `ScopedChdir` records the working directory, enters another one,
 * and returns on destruction.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
int remove_entry(const char * path, const struct stat *, int, struct FTW *)
{
   // `std::remove` deletes files and empty directories; because the walk is depth-first, each
   // directory is already empty when its turn comes.
   return std::remove(path);
}
}  // namespace

TempDir::TempDir()
{
   const char * base = std::getenv("TMPDIR");
   std::string templ = std::string((base != nullptr) && (*base != '\0') ? base : "/tmp") + "/zel_eep_test.XXXXXX";
   if (mkdtemp(templ.data()) == nullptr)
   {
      throw std::runtime_error("mkdtemp failed");
   }
   m_path = templ;
}

TempDir::~TempDir()
{
   (void)nftw(m_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string & name, const std::string & bytes) const
{
   std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
   out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
   // A failed open sets the stream's failure state too, so one check covers opening and writing.
   if (!out)
   {
      throw std::runtime_error("cannot write " + path(name));
   }
}

void TempDir::write(const std::string & name, const std::vector<uint8_t> & bytes) const
{
   write(name, std::string(bytes.begin(), bytes.end()));
}

std::string TempDir::read(const std::string & name) const
{
   std::ifstream in(path(name), std::ios::binary);
   // A missing file reads as an empty string, without error.
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> TempDir::read_bytes(const std::string & name) const
{
   const std::string bytes = read(name);
   return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool TempDir::exists(const std::string & name) const
{
   struct stat status;
   return stat(path(name).c_str(), &status) == 0;
}

void TempDir::make_dir(const std::string & name) const
{
   // Fails, and throws, if the entry already exists.
   if (mkdir(path(name).c_str(), 0755) != 0)
   {
      throw std::runtime_error("cannot create " + path(name));
   }
}

ScopedChdir::ScopedChdir(const std::string & dir)
{
   char buffer[4096];
   // The current directory is saved before changing, so the destructor can return to it; a working
   // path longer than the buffer makes `getcwd` fail.
   if ((getcwd(buffer, sizeof(buffer)) == nullptr) || (chdir(dir.c_str()) != 0))
   {
      throw std::runtime_error("cannot change to " + dir);
   }
   m_previous = buffer;
}

ScopedChdir::~ScopedChdir()
{
   (void)chdir(m_previous.c_str());
}
