// What the library's tests share: a handle that closes itself, the field
// texts as strings, a device's log, and the checks of what a guest in a
// program's process must leave alone (its descriptors, its standard output
// and error).
#ifndef ZEL_TEST_LIB_SUPPORT_H
#define ZEL_TEST_LIB_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel_eep.h"

struct HandleCloser
{
   void operator()(zel_eep * e) const
   {
      zel_eep_close(e);
   }
};
using Handle = std::unique_ptr<zel_eep, HandleCloser>;

// Opens the EEPROM the configuration file names; fails the test unless
// the open succeeds.
Handle open_device(const std::string & conf);
Handle open_image(const std::string & path);

// The field's text from the handle's snapshot ("<error N>" when the get fails).
std::string text_of(zel_eep * e, const char * field);

// The handle's last commit's changes as "LIST.FIELD: OLD -> NEW" lines, as
// zel_eep_image write prints them.
std::string changes_of(const zel_eep * e);

// The descriptors open in this process now.
std::set<int> open_descriptors();

// Standard output and error sent to files while it lives (at the level of
// descriptors 1 and 2, so that anything written there is caught);
// restored by finish() or the destructor. Nothing of GoogleTest's may run
// in between: its messages would land in the files too.
class CapturedOutput
{
 public:
   CapturedOutput();
   ~CapturedOutput();
   CapturedOutput(const CapturedOutput &) = delete;
   CapturedOutput & operator=(const CapturedOutput &) = delete;
   // Restores the descriptors; returns what was written to both.
   std::string finish();

 private:
   int m_saved[2] = {-1, -1};
   std::string m_path;
   bool m_done = false;
   std::string m_text;
};

#endif
