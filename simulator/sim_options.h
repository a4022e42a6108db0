// The simulator's command line: the device's start state, its fault
// injection and the files it works on.
#ifndef ZEL_SIM_OPTIONS_H
#define ZEL_SIM_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel_sim
{
// What a write does while the protection is on.
enum class WpMode
{
   kDrop,   // acknowledged, nothing stored (as the chip does)
   kRefuse  // fails with EROFS
};

struct SimOptions
{
   bool start_locked = true;
   WpMode wp = WpMode::kDrop;
   bool stuck_wp = false;
   bool read_only = false;             // the EEPROM file as a read-only chip's: no opening it for writing
   bool read_only_mount = false;       // the directory mounted read-only: no file opens for writing
   bool daemon = false;                // returns once mounted, serving in the background
   std::vector<uint64_t> fail_reads;   // numbers of the EEPROM read calls that fail, from 1
   std::vector<uint64_t> fail_writes;  // numbers of the EEPROM write calls that fail, from 1
   std::vector<uint64_t> drop_writes;  // numbers of the EEPROM write calls acknowledged and not stored
   std::vector<uint64_t> fail_closes;  // numbers of the closes of writing EEPROM descriptors that fail
   std::optional<uint64_t> cut_after;  // bytes stored before the power cut
   uint32_t delay_ms = 0U;
   std::vector<std::string> refused_words;  // words a write to the lock file fails on
   uint32_t lock_delay_ms = 0U;             // time each write call on the lock file takes
   std::string log_path;                    // empty: no log
   std::string image;
   std::string mountpoint;
   bool help = false;
};

// Parses the arguments after the program name. Returns the reason when they
// are not usable; on --help only `help` is set.
std::optional<std::string> parse_options(const std::vector<std::string> & args, SimOptions & options);

extern const char * const kUsage;
}  // namespace zel_sim

#endif
