// Runs zel_eep_image (through the emulator in a cross build) in a sandbox
// that also holds the tool's configuration, so the tool can read back what
// the image program wrote to eeprom.bin.
#ifndef ZEL_TEST_IMAGE_RUNNER_H
#define ZEL_TEST_IMAGE_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli_harness.h"

inline RunResult run_image(const Sandbox & box, const std::vector<std::string> & args, RunOptions options = {})
{
   options.program = ZEL_IMAGE_PROGRAM;
   return box.run(args, options);
}

// The same, without waiting for it to end.
inline ToolProcess start_image(const Sandbox & box, const std::vector<std::string> & args)
{
   RunOptions options;
   options.program = ZEL_IMAGE_PROGRAM;
   return box.start(args, options);
}

// Checked-in files: the sample description and the expected outputs.
inline std::string source_file(const std::string & relative)
{
   return std::string(ZEL_SOURCE_DIR) + "/" + relative;
}

std::string read_source_file(const std::string & relative);

// Checks a run's standard output against a golden file, exit status 0 and
// nothing on standard error. With ZEL_UPDATE_GOLDEN=1 in the environment it
// rewrites the file instead (review the difference before committing it).
void expect_golden(const RunResult & r, const std::string & relative);

// The bytes of every list (CRC words included) concatenated, so that two
// images compare by what the lists hold and not by the gaps between them.
std::vector<uint8_t> list_bytes(const std::vector<uint8_t> & image);

// Files in the sandbox besides the configuration and the named ones (and
// what its run-time directory holds, as "run/NAME"): a command that failed
// must not leave a temporary file behind.
std::vector<std::string> stray_files(const Sandbox & box, const std::vector<std::string> & expected);

#endif
