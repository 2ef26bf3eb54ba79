#include "run/diagnostics.h"

#include <string>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// A path comes from line 1 of VORDALE.CFG, which the board's account writes, and a
// reason from the host: standard error is ASCII, so no byte of either may reach the
// terminal as a control (C0, DEL, C1 raw or UTF-8 encoded), and a path must still
// read as one.
TEST(DiagnosticLine, WritesEveryByteOutsidePrintableAsciiAsAnEscape) {
  struct Case {
    std::string what;
    std::string reason;
    std::string line;
  } cases[] = {
      {"/srv/bbs/SFUSERS.DAT", "Permission denied",
       "vordale: /srv/bbs/SFUSERS.DAT: Permission denied"},
      // C0: a window title
      {"/srv/\x1b]0;owned\x07/SFUSERS.DAT", "No such file or directory",
       "vordale: /srv/\\x1B]0;owned\\x07/SFUSERS.DAT: No such file or directory"},
      {"/a\nb\rc\x7f", "x", "vordale: /a\\x0Ab\\x0Dc\\x7F: x"},  // line ends, DEL
      // C1 as raw bytes: CSI, OSC, ST
      {"/srv/\x9b"
       "2J\x9d"
       "0;x\x9c/",
       "y", "vordale: /srv/\\x9B2J\\x9D0;x\\x9C/: y"},
      // C1 encoded in UTF-8, as a terminal in a UTF-8 locale obeys them
      {"/srv/\xc2\x9b"
       "2J\xc2\x9d"
       "0;x\xc2\x9c/",
       "y", "vordale: /srv/\\xC2\\x9B2J\\xC2\\x9D0;x\\xC2\\x9C/: y"},
      // a letter of UTF-8 (é) and of CP437 (0x82, é): bytes as escapes all the same
      {"/srv/caf\xc3\xa9/\x82", "z", "vordale: /srv/caf\\xC3\\xA9/\\x82: z"},
      {"/srv/\x80\xff", "y", "vordale: /srv/\\x80\\xFF: y"},
      // the escape's own backslash, so every \x in the line is an escape
      {"C:\\BBS\\SFUSERS.DAT", "Access is denied",
       "vordale: C:\\x5CBBS\\x5CSFUSERS.DAT: Access is denied"},
      {"/srv/\\x1B", "y", "vordale: /srv/\\x5Cx1B: y"},
      // a host's reason in another language's UTF-8, or with a control of its own
      {"/srv/SFUSERS.DAT", "Keine Berechtigung f\xc3\xbcr \x1b[31m",
       "vordale: /srv/SFUSERS.DAT: Keine Berechtigung f\\xC3\\xBCr \\x1B[31m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, diagnostic_line(c.what, c.reason));
    for (const char byte : diagnostic_line(c.what, c.reason)) {
      EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << c.line;
    }
  }
}

}  // namespace
}  // namespace vordale
