#include "platform/dos_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

std::vector<std::string> all_lines(std::string_view bytes) {
  DosLineReader reader(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (reader.read_line(line)) {
    lines.push_back(line);
  }
  EXPECT_EQ("", line);  // the read that meets the end leaves the line empty
  return lines;
}

TEST(DosLineReader, SplitsAsDosText) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},        // a last line without LF keeps its text
      {"a\r\nb\r\n", {"a", "b"}},  // CR LF reads as LF
      {"a\rb\r\n", {"ab"}},        // a CR anywhere is dropped
      {"\n\n", {"", ""}},          // blank lines are lines
      {"a\n\r", {"a"}},            // a lone CR at the end is no line
      {"a\nb\x1a"
       "c\n",
       {"a", "b"}},  // Ctrl-Z ends the file
      {"\x1a"
       "a\n",
       {}},
      {std::string("ab\0cd\nef", 8), {"ab", "ef"}},  // a NUL ends the line's text
      {std::string(500, 'x') + "\ny", {std::string(500, 'x'), "y"}},  // any length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, all_lines(c.bytes)) << "input: " << c.bytes;
  }
}

TEST(AppendDosText, WritesEveryLineFeedAsCrLf) {
  std::string out = "x";
  append_dos_text(out, "a\nb\n\nc\r");
  EXPECT_EQ("xa\r\nb\r\n\r\nc\r", out);
}

}  // namespace
}  // namespace vordale
