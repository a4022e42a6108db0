// A fresh temporary directory per test, removed with everything in it.
#ifndef ZEL_TEST_TEMP_DIR_H
#define ZEL_TEST_TEMP_DIR_H

#include <cstdint>
#include <string>
#include <vector>

// Owns one directory from construction, which throws when it cannot be created, until destruction
// removes it. Copying is deleted so that only one object removes it.
class TempDir
{
 public:
   TempDir();
   ~TempDir();
   TempDir(const TempDir &) = delete;
   TempDir & operator=(const TempDir &) = delete;

   const std::string & path() const
   {
      return m_path;
   }
   // The name is joined with '/', so it can reach into a subdirectory made first with `make_dir`.
   std::string path(const std::string & name) const
   {
      return m_path + "/" + name;
   }

   void write(const std::string & name, const std::string & bytes) const;
   void write(const std::string & name, const std::vector<uint8_t> & bytes) const;
   std::string read(const std::string & name) const;
   std::vector<uint8_t> read_bytes(const std::string & name) const;
   bool exists(const std::string & name) const;
   void make_dir(const std::string & name) const;

 private:
   std::string m_path;
};

// The process's working directory switched for one scope.
class ScopedChdir
{
 public:
   // Throws std::runtime_error when the current directory cannot be read or `dir` cannot be
   // entered.
   explicit ScopedChdir(const std::string & dir);
   ~ScopedChdir();
   ScopedChdir(const ScopedChdir &) = delete;
   ScopedChdir & operator=(const ScopedChdir &) = delete;

 private:
   std::string m_previous;
};

#endif
