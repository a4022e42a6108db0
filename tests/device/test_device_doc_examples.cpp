// Every shell example of the README and of docs/*.md runs as shown against
// the simulated controller: each ```sh block, in a folder of its own, with
// zel_eep, zel_eep_image and zel_eep_sim on the PATH (the build's, under the
// emulator where the build has one) and ZEL_EEP_CONF naming the mounted
// device, must end with exit status 0 under `sh -e`. A block whose fence
// follows the line "<!-- not run: REASON -->" holds commands for a build
// machine or a controller and is left out, the reason in the document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "simulated_device.h"

namespace
{
struct Example
{
   std::string where;  // file:line of the fence
   std::string text;
};

std::vector<std::string> lines_of(const std::string & path)
{
   std::ifstream file(path, std::ios::binary);
   std::vector<std::string> lines;
   for (std::string line; std::getline(file, line);)
   {
      lines.push_back(line);
   }
   return lines;
}

size_t indent_of(const std::string & line)
{
   const size_t at = line.find_first_not_of(' ');
   return (at == std::string::npos) ? line.size() : at;
}

// The ```sh blocks of one Markdown file (in a list item too, indented),
// those marked "not run" left out.
std::vector<Example> shell_examples(const std::string & path, const std::string & name)
{
   const std::vector<std::string> lines = lines_of(path);
   std::vector<Example> examples;
   for (size_t i = 0; i < lines.size(); ++i)
   {
      const size_t indent = indent_of(lines[i]);
      if (lines[i].compare(indent, std::string::npos, "```sh") != 0)
      {
         continue;
      }
      const bool skipped = (i > 0U) && (lines[i - 1U].compare(indent_of(lines[i - 1U]), 14, "<!-- not run: ") == 0);
      Example example{name + ":" + std::to_string(i + 1U), ""};
      for (++i; (i < lines.size()) && (lines[i].compare(indent_of(lines[i]), std::string::npos, "```") != 0); ++i)
      {
         example.text += lines[i].substr(std::min(indent, indent_of(lines[i]))) + "\n";
      }
      if (!skipped)
      {
         examples.push_back(example);
      }
   }
   return examples;
}

std::vector<Example> all_examples()
{
   const std::filesystem::path source(ZEL_SOURCE_DIR);
   std::vector<std::string> names = {"README.md"};
   std::vector<std::string> docs;
   for (const auto & entry : std::filesystem::directory_iterator(source / "docs"))
   {
      if (entry.path().extension() == ".md")
      {
         docs.push_back("docs/" + entry.path().filename().string());
      }
   }
   std::sort(docs.begin(), docs.end());
   names.insert(names.end(), docs.begin(), docs.end());
   std::vector<Example> examples;
   for (const std::string & name : names)
   {
      const std::vector<Example> found = shell_examples((source / name).string(), name);
      examples.insert(examples.end(), found.begin(), found.end());
   }
   return examples;
}

std::string replace_all(std::string text, const std::string & from, const std::string & to)
{
   for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
   {
      text.replace(at, from.size(), to);
   }
   return text;
}

// Unmounts what an example's own simulator left mounted.
struct MountCleanup
{
   std::string mountpoint;
   ~MountCleanup()
   {
      for (int layer = 0; (layer < 10) && (umount2(mountpoint.c_str(), MNT_DETACH) == 0); ++layer)
      {
      }
   }
};

void write_program(const TempDir & dir, const std::string & name, const std::string & command)
{
   dir.write(name, "#!/bin/sh\nexec " + command + " \"$@\"\n");
   ASSERT_EQ(chmod(dir.path(name).c_str(), 0755), 0);
}

using DeviceDocExamples = DeviceTest;

TEST_F(DeviceDocExamples, EveryShellExampleRunsAsShown)
{
   const std::vector<Example> examples = all_examples();
   ASSERT_FALSE(examples.empty()) << "no shell example in README.md and docs/";
   const std::string emulator = replace_all(ZEL_CLI_EMULATOR, "|", " ");
   for (const Example & example : examples)
   {
      SCOPED_TRACE(example.where);
      SimulatedDevice device(production_image());
      const TempDir & dir = device.sandbox().dir;
      // The programs as installed, and the checkout's paths the examples
      // name (build/try/ after try-it.sh, image/examples/).
      const std::string work = dir.path("work");
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.path("work/bin").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.path("work/build").c_str(), 0755), 0);
      // The test builds' run-time directory, for the lifted-protection marker.
      ASSERT_EQ(mkdir(dir.path("work/run").c_str(), 0755), 0);
      write_program(dir, "work/bin/zel_eep", emulator + " " + ZEL_CLI_TOOL);
      write_program(dir, "work/bin/zel_eep_image", emulator + " " + ZEL_IMAGE_PROGRAM);
      write_program(dir, "work/bin/zel_eep_sim", kSimProgram);
      ASSERT_EQ(symlink("../bin", dir.path("work/build/try").c_str()), 0);
      ASSERT_EQ(symlink((std::string(ZEL_SOURCE_DIR) + "/image").c_str(), dir.path("work/image").c_str()), 0);
      dir.write("work/update-script.sh", "#!/bin/sh\nzel_eep -r udreqdf\n");
      ASSERT_EQ(chmod(dir.path("work/update-script.sh").c_str(), 0755), 0);
      const MountCleanup cleanup{work + "/ctl/dev"};

      // Paths a controller has, where this checkout has them.
      std::string script = replace_all(example.text, "/usr/share/doc/zel-eep-image/examples/",
                                       std::string(ZEL_SOURCE_DIR) + "/image/examples/");
      script = replace_all(script, "/tmp/ctl", work + "/ctl");
      dir.write("work/example.sh", script);
      const std::string command = "cd '" + work + "' && PATH='" + work + "/bin':\"$PATH\" ZEL_EEP_CONF='" +
                                  dir.path(kConfigFile) + "' sh -e example.sh >example.out 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << example.text << "---\n" << dir.read("work/example.out");
   }
}
}  // namespace
