#include "run/diagnostics.h"

#include <string>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// A path comes from line 1 of VORDALE.CFG, which the board's account writes: no byte
// of it may reach the terminal as a control, and a path must still read as one.
TEST(DiagnosticLine, EscapesEveryControlByteAndNothingElse) {
  struct Case {
    std::string what;
    std::string reason;
    std::string line;
  } cases[] = {
      {"/srv/bbs/SFUSERS.DAT", "Permission denied",
       "vordale: /srv/bbs/SFUSERS.DAT: Permission denied"},
      {"/srv/\x1b]0;owned\x07/SFUSERS.DAT", "No such file or directory",
       "vordale: /srv/\\x1B]0;owned\\x07/SFUSERS.DAT: No such file or directory"},
      {"/a\nb\rc\x7f", "x", "vordale: /a\\x0Ab\\x0Dc\\x7F: x"},
      {"C:\\BBS\\SFUSERS.DAT", "Access is denied",
       "vordale: C:\\BBS\\SFUSERS.DAT: Access is denied"},  // a Windows path reads as one
      {"/srv/\x80\xff", "y", "vordale: /srv/\x80\xff: y"},  // CP437 letters stay bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, diagnostic_line(c.what, c.reason));
  }
}

}  // namespace
}  // namespace vordale
