// Update scripts running at the same time on one EEPROM, through the tool.
#ifndef ZEL_TEST_CONCURRENT_UPDATES_H
#define ZEL_TEST_CONCURRENT_UPDATES_H

#include <array>
#include <string>

#include "cli_harness.h"

// Two writers set the ECU update status and counter to 1..rounds, each
// reading its word back after every write, while a reader reads the list
// (and the update status) in a loop. Unserialised, one writer's
// read-modify-write stores a stale copy of the other's word and the reader
// catches lists half written. Adds a failure for every lost update, failed
// call or checksum error, and checks both words at rounds at the end.
void expect_concurrent_updates_serialised(const Sandbox & box, int rounds);

// Four scripts increment the ECU update words, each read and write pair one
// unit under the script's own exclusive lock on the EEPROM file: two take
// ecuudcounter with "flock -x FILE CMD", two ecuudstatus with
// "exec 9<FILE; flock -x 9". Both words, 0 before, must end at 2 * rounds,
// and no call may fail; without the lock, increments are lost.
void expect_locked_increments(const Sandbox & box, const std::string & eeprom_path, int rounds);

// Rounds of two calls that one script runs at the same time under its
// exclusive lock on the EEPROM file (flock -x FILE sh -c 'a & b & wait'),
// each writing the round's number to its entry: both must succeed and both
// values be read back, whether the entries share a list or not.
void expect_siblings_take_turns(const Sandbox & box, const std::string & eeprom_path,
                                const std::array<const char *, 2> & entries, int rounds);

// Two writes of udreqdf while four loops read the SYSTEM list with the same
// program (options.program): each write must get through, and the loops
// never fail. Without writers going first, the reads overlap for good and
// a write reports busy.
void expect_writes_through_reading_loops(const Sandbox & box, const RunOptions & tool);

#endif
