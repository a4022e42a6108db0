#include "image_runner.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

std::string read_source_file(const std::string & relative)
{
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
      std::ofstream(source_file(relative), std::ios::binary) << r.output;
   }
   expect_run(r, read_source_file(relative), 0);
}

std::vector<uint8_t> list_bytes(const std::vector<uint8_t> & image)
{
   std::vector<uint8_t> bytes;
   for (const ListRange & list : kLists)
   {
      if (image.size() >= list.end)
      {
         bytes.insert(bytes.end(), image.begin() + list.crc, image.begin() + list.end);
      }
   }
   return bytes;
}

std::vector<std::string> stray_files(const Sandbox & box, const std::vector<std::string> & expected)
{
   std::vector<std::string> stray;
   DIR * const dir = opendir(box.dir.path().c_str());
   for (const dirent * entry = readdir(dir); entry != nullptr; entry = readdir(dir))
   {
      const std::string name = entry->d_name;
      if ((name != ".") && (name != "..") && (name != kConfigFile) &&
          (std::find(expected.begin(), expected.end(), name) == expected.end()))
      {
         stray.push_back(name);
      }
   }
   closedir(dir);
   return stray;
}
