#include "concurrent_updates.h"

#include <atomic>
#include <string>
#include <thread>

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
      while (writing || (reads == 0))
      {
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
   writing = false;
   list_reader.join();

   expect_run(box.run({"-r", "ecuudstatus"}), std::to_string(rounds) + "\n", 0);
   expect_run(box.run({"-r", "ecuudcounter"}), std::to_string(rounds) + "\n", 0);
}
