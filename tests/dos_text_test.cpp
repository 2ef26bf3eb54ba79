#include "text/dos_text.h"

#include <optional>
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

// A file read in chunks is read no further than it is used.
TEST(DosTextGatherer, StopsAtCtrlZOrAfterTheLinesItNeeds) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<size_t> max_lines;
    size_t chunks_taken;  // how many chunks it asked for
    std::string text;
  } cases[] = {
      {{"a\nb", "\nc"}, std::nullopt, 2, "a\nb\nc"},          // to the end
      {{"a\n\x1a", "more"}, std::nullopt, 1, "a\n"},          // Ctrl-Z ends it
      {{"a\nb", "\nc\nd"}, size_t{2}, 2, "a\nb\nc\nd"},       // the 2nd LF comes late
      {{"1\n2\n3\n", "endless"}, size_t{3}, 1, "1\n2\n3\n"},  // done at line 3
      {{"1\n2\x1a\n3\n"}, size_t{9}, 1, "1\n2"},              // Ctrl-Z before line 9
  };
  for (const Case& c : cases) {
    DosTextGatherer gatherer(c.max_lines);
    size_t taken = 0;
    while (taken < c.chunks.size() && gatherer.take(c.chunks[taken++])) {
    }
    EXPECT_EQ(c.chunks_taken, taken) << c.text;
    EXPECT_EQ(c.text, gatherer.text());
  }
}

TEST(AppendDosText, WritesEveryLineFeedAsCrLf) {
  std::string out = "x";
  append_dos_text(out, "a\nb\n\nc\r");
  EXPECT_EQ("xa\r\nb\r\n\r\nc\r", out);
}

}  // namespace
}  // namespace vordale
