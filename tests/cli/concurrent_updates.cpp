/*
 * Runs the tool several times at once against one sandbox, from threads or from shell scripts
 * started in the background, and checks that no update is lost and no call fails. The threads
 * share a failure counter that caps reports, and a flag that keeps the reader looping until both
 * writers have joined. The script-based checks build sh or flock prefixes that receive the tool's
 * command line as "$@". They wait for every process before reading the final values.
 */
#include "concurrent_updates.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

void expect_concurrent_updates_serialised(const Sandbox & box, const int rounds)
{
   std::atomic<int> failures{0};
   std::atomic<bool> writing{true};
   // Enough reports to see the pattern, not one per round.
   const auto failed = [&failures]() { return ++failures > 5; };

   const auto writer = [&](const std::string & entry)
   {
      for (int i = 1; i <= rounds; ++i)
      {
         const RunResult w = box.run({"-w", entry, std::to_string(i)});
         const RunResult r = box.run({"-r", entry});
         // A write must print nothing, and the read must return exactly the round's number. A
         // stale copy of this word stored by the other writer would show up here.
         if ((w.status != 0) || !w.output.empty() || (r.status != 0) || (r.output != std::to_string(i) + "\n"))
         {
            ADD_FAILURE() << entry << " round " << i << ": write " << w.status << " '" << w.output << "', read "
                          << r.status << " '" << r.output << "'";
            if (failed())
            {
               return;
            }
         }
      }
   };
   const auto reader = [&]()
   {
      int reads = 0;
      // reads == 0 guarantees at least one read even if both writers finish first.
      while (writing || (reads == 0))
      {
         // Alternates between the two entries from one read to the next.
         const RunResult r = box.run({"-r", (reads % 2 == 0) ? "ecuudstatus" : "udstatimg"});
         ++reads;
         if (r.status != 0)
         {
            ADD_FAILURE() << "read " << reads << ": " << r.status << " '" << r.output << "'";
            if (failed())
            {
               return;
            }
         }
      }
   };

   std::thread status_writer(writer, "ecuudstatus");
   std::thread counter_writer(writer, "ecuudcounter");
   std::thread list_reader(reader);
   status_writer.join();
   counter_writer.join();
   // Cleared only after both writers join, so the reader keeps reading for the whole time they
   // write.
   writing = false;
   list_reader.join();

   // Each writer's last round leaves its word at rounds.
   expect_run(box.run({"-r", "ecuudstatus"}), std::to_string(rounds) + "\n", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(rounds) + "\n", 0);
}

namespace
{
// The script's words before the tool's command line, which it gets as "$@".
std::vector<std::string> increment_script(const std::string & form, const std::string & eeprom_path, int rounds)
{
   const std::string file = "'" + eeprom_path + "'";
   const std::string loop = "i=0; while [ \"$i\" -lt " + std::to_string(rounds) + " ]; do ";
   // On a failed round, the script prints the round and values and exits 1. expect_run then
   // reports both.
   const std::string fail = " || { echo \"round $i: $n $out\"; exit 1; }; i=$((i + 1)); done";
   // In the flock form, each round runs a child sh under flock -x on the file, passing "$@" on.
   // The other form opens descriptor 9 once, then locks and unlocks it around each read and write
   // pair.
   if (form == "flock")
   {
      return {"sh", "-c",
              loop + "flock -x " + file +
                 " sh -c 'n=$(\"$@\" -r ecuudcounter) && out=$(\"$@\" -w ecuudcounter $((n + 1))) && "
                 "[ -z \"$out\" ]' sh \"$@\"" +
                 fail,
              "sh"};
   }
   return {"sh", "-c",
           "exec 9<" + file + "; " + loop +
              "flock -x 9; n=$(\"$@\" -r ecuudstatus) && out=$(\"$@\" -w ecuudstatus $((n + 1))) && "
              "[ -z \"$out\" ] && flock -u 9" +
              fail,
           "sh"};
}
}  // namespace

void expect_locked_increments(const Sandbox & box, const std::string & eeprom_path, const int rounds)
{
   std::vector<ToolProcess> scripts;
   for (const char * form : {"flock", "exec", "flock", "exec"})
   {
      RunOptions options;
      options.prefix = increment_script(form, eeprom_path, rounds);
      scripts.push_back(box.start({}, options));
   }
   for (ToolProcess & script : scripts)
   {
      // Each script must print nothing and exit 0.
      expect_run(script.wait(), "", 0);
   }
   // Two scripts of each form each add rounds to one word, so rounds = 50 ends both words at 100.
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(2 * rounds) + "\n", 0);
   expect_run(box.run({"-r", "ecuudstatus"}), std::to_string(2 * rounds) + "\n", 0);
}

void expect_siblings_take_turns(const Sandbox & box, const std::string & eeprom_path,
                                const std::array<const char *, 2> & entries, const int rounds)
{
   const std::string first = entries[0];
   const std::string second = entries[1];
   for (int round = 1; round <= rounds; ++round)
   {
      const std::string value = std::to_string(round);
      SCOPED_TRACE(first + " and " + second + " = " + value);
      RunOptions options;
      // Both writes start in the background under the single lock flock holds, so they contend
      // only with each other. "wait $a && wait $b" makes the script fail if either write fails.
      options.prefix = {"flock",
                        "-x",
                        eeprom_path,
                        "sh",
                        "-c",
                        "\"$@\" -w " + first + " " + value + " & a=$!; \"$@\" -w " + second + " " + value +
                           " & b=$!; wait $a && wait $b",
                        "sh"};
      expect_run(box.run({}, options), "", 0);
      expect_run(box.run({"-r", first}), value + "\n", 0);
      expect_run(box.run({"-r", second}), value + "\n", 0);
   }
}

void expect_writes_through_reading_loops(const Sandbox & box, const RunOptions & tool)
{
   std::vector<ToolProcess> readers;
   for (int loop = 0; loop < 4; ++loop)
   {
      RunOptions reading = tool;
      // Loops until the file stop appears in the working directory, which is the sandbox. Any
      // failed read exits 1.
      reading.prefix = {"sh", "-c", "while [ ! -e stop ]; do \"$@\" -r system >/dev/null || exit 1; done", "sh"};
      readers.push_back(box.start({}, reading));
   }
   // Gives the loops time to start reading before the writes begin.
   std::this_thread::sleep_for(std::chrono::milliseconds(300));

   for (int value = 1; value <= 2; ++value)
   {
      expect_run(box.run({"-w", "udreqdf", std::to_string(value)}, tool), "", 0);
   }
   // Creates the stop file, which ends every reading loop after its current read.
   box.dir.write("stop", "");
   for (ToolProcess & reader : readers)
   {
      expect_run(reader.wait(), "", 0);
   }
   // The second write, value 2, is the last one, so it must be what the read returns.
   expect_run(box.run({"-r", "udreqdf"}, tool), "2\n", 0);
}
