/*
 * Helpers shared by the image program's tests. They read checked-in files below ZEL_SOURCE_DIR and
 * check a run against a golden file, or rewrite that file when ZEL_UPDATE_GOLDEN is 1. They also
 * cut the list ranges out of an image and find files a run left in a sandbox. stray_files lists
 * the sandbox folder through names_in and looks one level into its "run" folder.
 */
#include "image_runner.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

std::string read_source_file(const std::string & relative)
{
   // A file that cannot be opened yields an empty string, not an error.
   std::ifstream file(std::string(ZEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
   std::ostringstream text;
   text << file.rdbuf();
   return text.str();
}

void expect_golden(const RunResult & r, const std::string & relative)
{
   const char * const update = std::getenv("ZEL_UPDATE_GOLDEN");
   if ((update != nullptr) && (std::string(update) == "1"))
   {
      // The temporary stream is closed at the end of this statement, so the read below sees the
      // new text and an update run passes its own comparison.
      std::ofstream(source_file(relative), std::ios::binary) << r.output;
   }
   expect_run(r, read_source_file(relative), 0);
}

std::vector<uint8_t> list_bytes(const std::vector<uint8_t> & image)
{
   std::vector<uint8_t> bytes;
   for (const ListRange & list : kLists)
   {
      // A list whose end lies past the image is left out rather than read beyond the vector.
      if (image.size() >= list.end)
      {
         bytes.insert(bytes.end(), image.begin() + list.crc, image.begin() + list.end);
      }
   }
   return bytes;
}

namespace
{
// The names in a folder but "." and "..", each after the prefix.
std::vector<std::string> names_in(const std::string & path, const std::string & prefix)
{
   std::vector<std::string> names;
   DIR * const dir = opendir(path.c_str());
   for (const dirent * entry = (dir != nullptr) ? readdir(dir) : nullptr; entry != nullptr; entry = readdir(dir))
   {
      const std::string name = entry->d_name;
      if ((name != ".") && (name != ".."))
      {
         names.push_back(prefix + name);
      }
   }
   if (dir != nullptr)
   {
      closedir(dir);
   }
   return names;
}
}  // namespace

std::vector<std::string> stray_files(const Sandbox & box, const std::vector<std::string> & expected)
{
   std::vector<std::string> stray;
   for (const std::string & name : names_in(box.dir.path(), ""))
   {
      // The run-time directory the sandbox makes counts only for what is in it.
      if (name == "run")
      {
         const std::vector<std::string> inside = names_in(box.dir.path("run"), "run/");
         stray.insert(stray.end(), inside.begin(), inside.end());
      }
      else if ((name != kConfigFile) && (std::find(expected.begin(), expected.end(), name) == expected.end()))
      {
         stray.push_back(name);
      }
   }
   return stray;
}
