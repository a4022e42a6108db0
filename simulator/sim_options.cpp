/*
 * Turns the simulator's argument list into a SimOptions, or into the reason the arguments cannot
 * be used. parse_options walks the arguments once: anything not shaped like an option becomes an
 * operand, a switch sets its flag through kSwitches, and an option with a value goes to
 * apply_value, except --log, which is stored directly. The first problem found ends the walk with
 * its message. Repeatable fault options append to their lists, keeping order and duplicates as
 * given, and exactly two operands must remain: the image, then the mountpoint.
 */
#include "sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace zel_sim
{
const char * const kUsage = "Usage: zel_eep_sim [OPTIONS] IMAGE MOUNTPOINT\n"
                            "\n"
                            "Serves IMAGE as the controller's EEPROM file MOUNTPOINT/eeprom, with its\n"
                            "write-protection switch MOUNTPOINT/lock, until SIGINT, SIGTERM, SIGHUP or an\n"
                            "unmount.\n"
                            "\n"
                            "Options:\n"
                            "  --daemon                return once the device is mounted and usable, and serve\n"
                            "                          it in the background\n"
                            "  --lock locked|unlocked  protection state at start (default locked)\n"
                            "  --wp drop|refuse        a write while protected: acknowledged and not stored\n"
                            "                          (drop, default) or failed with EROFS (refuse)\n"
                            "  --stuck-wp              the switch takes \"vmkd\", but the protection stays on\n"
                            "  --read-only             a read-only EEPROM: eeprom has mode 0444 and opening it\n"
                            "                          for writing fails with EACCES, also for root\n"
                            "  --read-only-mount       mount read-only, as a read-only bind mount: opening\n"
                            "                          either file for writing fails with EROFS\n"
                            "  --fail-read N           the Nth read call on eeprom fails with EIO (repeatable)\n"
                            "  --fail-write N          the Nth write call on eeprom fails with EIO (repeatable)\n"
                            "  --drop-write N          the Nth write call on eeprom reports success and stores\n"
                            "                          nothing (repeatable)\n"
                            "  --fail-close N          the Nth close of a descriptor that opened eeprom for\n"
                            "                          writing fails with EIO; what was written stays\n"
                            "                          (repeatable)\n"
                            "  --cut-after BYTES       power cut once BYTES bytes have been stored\n"
                            "  --delay-ms MS           each read and write call on eeprom takes MS milliseconds\n"
                            "  --refuse-word WORD      a write of WORD (vmkd or lock) to lock fails with EIO\n"
                            "                          and changes nothing (repeatable)\n"
                            "  --lock-delay-ms MS      each write call on lock takes MS milliseconds\n"
                            "                          (at most 600000)\n"
                            "  --log FILE              append one line per read and write to FILE\n"
                            "  --help                  show this text\n";

namespace
{
// Decimal digits only: a script's typo must not pass as another number.
std::optional<uint64_t> parse_number(const std::string & text, uint64_t max)
{
   // Digits are checked before strtoull, which alone would accept leading blanks, a '+', or a '-'
   // that wraps to a huge value.
   if (text.empty() || (text.find_first_not_of("0123456789") != std::string::npos))
   {
      return std::nullopt;
   }
   // Cleared so that ERANGE is seen: for "99999999999999999999" strtoull returns its maximum and
   // sets errno.
   errno = 0;
   const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
   if ((errno != 0) || (value > max))
   {
      return std::nullopt;
   }
   return value;
}

// Applies one option that takes a value. Returns the reason when the value
// is not usable.
std::optional<std::string> apply_value(const std::string & name, const std::string & value, SimOptions & options)
{
   // One message serves every rejected value of every option, e.g. "invalid value for --wp:
   // 'stop'".
   const std::string bad = "invalid value for " + name + ": '" + value + "'";
   if (name == "--lock")
   {
      if ((value != "locked") && (value != "unlocked"))
      {
         return bad;
      }
      // A repeated --lock (or --wp below) overwrites the earlier one, so the last given wins.
      options.start_locked = (value == "locked");
      return std::nullopt;
   }
   if (name == "--wp")
   {
      if ((value != "drop") && (value != "refuse"))
      {
         return bad;
      }
      options.wp = (value == "drop") ? WpMode::kDrop : WpMode::kRefuse;
      return std::nullopt;
   }
   if (name == "--refuse-word")
   {
      if ((value != "vmkd") && (value != "lock"))
      {
         return bad;
      }
      // The same word may be pushed more than once.
      options.refused_words.push_back(value);
      return std::nullopt;
   }
   const bool is_call =
      (name == "--fail-read") || (name == "--fail-write") || (name == "--drop-write") || (name == "--fail-close");
   const bool is_delay = (name == "--delay-ms") || (name == "--lock-delay-ms");
   // Only the two delays are capped, at 600000 ms, which keeps the casts to uint32_t below exact;
   // call numbers and --cut-after accept any uint64_t.
   const uint64_t max = is_delay ? 600000U : std::numeric_limits<uint64_t>::max();
   const std::optional<uint64_t> number = parse_number(value, max);
   // Call numbers count from 1, so 0 is refused only for the four call options; --cut-after 0 and
   // a delay of 0 pass.
   if (!number || (is_call && (*number == 0U)))
   {
      return bad;
   }
   if (name == "--fail-read")
   {
      options.fail_reads.push_back(*number);
   }
   else if (name == "--fail-write")
   {
      options.fail_writes.push_back(*number);
   }
   else if (name == "--drop-write")
   {
      options.drop_writes.push_back(*number);
   }
   else if (name == "--fail-close")
   {
      options.fail_closes.push_back(*number);
   }
   else if (name == "--cut-after")
   {
      options.cut_after = *number;
   }
   else if (name == "--lock-delay-ms")
   {
      options.lock_delay_ms = static_cast<uint32_t>(*number);
   }
   else
   {
      // Only --delay-ms reaches here, since every other name takes_value admits is handled above
      // or, for --log, before this function is called.
      options.delay_ms = static_cast<uint32_t>(*number);
   }
   return std::nullopt;
}

// The options without a value: each sets its switch.
struct Switch
{
   const char * name;
   // A pointer to member, so one table entry sets its own bool in whichever SimOptions is passed.
   bool SimOptions::*member;
};
constexpr Switch kSwitches[] = {{"--stuck-wp", &SimOptions::stuck_wp},
                                {"--daemon", &SimOptions::daemon},
                                {"--read-only", &SimOptions::read_only},
                                {"--read-only-mount", &SimOptions::read_only_mount}};

const Switch * switch_named(const std::string & name)
{
   const auto found = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                   [&name](const Switch & entry) { return name == entry.name; });
   // nullptr for any name not in the table, which parse_options reads as "not a switch".
   return (found != std::end(kSwitches)) ? found : nullptr;
}

bool takes_value(const std::string & name)
{
   // Lists --log although apply_value does not handle it; parse_options stores it first. Switches
   // are absent, so "--daemon=1" fails here.
   const char * const known[] = {"--lock",       "--wp",        "--fail-read", "--fail-write",  "--drop-write",
                                 "--fail-close", "--cut-after", "--delay-ms",  "--refuse-word", "--lock-delay-ms",
                                 "--log"};
   return std::any_of(std::begin(known), std::end(known), [&name](const char * option) { return name == option; });
}
}  // namespace

std::optional<std::string> parse_options(const std::vector<std::string> & args, SimOptions & options)
{
   std::vector<std::string> operands;
   bool options_done = false;
   for (size_t i = 0U; i < args.size(); ++i)
   {
      std::string name = args[i];
      // A lone "-", anything not starting with '-', and every argument after "--" are operands;
      // "-x" goes on as an option and ends as unknown.
      if (options_done || (name.size() < 2U) || (name[0] != '-'))
      {
         operands.push_back(name);
         continue;
      }
      if (name == "--")
      {
         options_done = true;
         continue;
      }
      if ((name == "--help") || (name == "-h"))
      {
         options.help = true;
         return std::nullopt;
      }
      // Looked up before any '=' is split off, so "--daemon=1" is not found here and is reported
      // as taking no value below.
      if (const Switch * const flag = switch_named(name))
      {
         options.*(flag->member) = true;
         continue;
      }
      // "--name=value" or "--name value".
      std::optional<std::string> value;
      const size_t equals = name.find('=');
      if (equals != std::string::npos)
      {
         // "--wp=" yields an empty value, which apply_value rejects as invalid; an empty --log is
         // caught separately below.
         value = name.substr(equals + 1U);
         name.resize(equals);
      }
      if (!takes_value(name))
      {
         // "--daemon=1": the option is known, the value is what is wrong.
         return (value && (switch_named(name) != nullptr)) ? ("option " + name + " takes no value")
                                                           : ("unknown option " + name);
      }
      if (!value)
      {
         if (i + 1U >= args.size())
         {
            return "option " + name + " needs a value";
         }
         // The next argument is taken as the value even when it starts with '-': "--log --daemon"
         // logs to a file named "--daemon".
         value = args[++i];
      }
      if (name == "--log")
      {
         if (value->empty())
         {
            return "invalid value for --log: ''";
         }
         options.log_path = *value;
         continue;
      }
      if (std::optional<std::string> error = apply_value(name, *value, options))
      {
         return error;
      }
   }
   // Counted only after the walk, so operands may come before, between or after the options.
   if (operands.size() != 2U)
   {
      return "expected IMAGE and MOUNTPOINT, got " + std::to_string(operands.size()) + " operand(s)";
   }
   options.image = operands[0];
   options.mountpoint = operands[1];
   return std::nullopt;
}
}  // namespace zel_sim
