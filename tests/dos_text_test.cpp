#include "text/dos_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// The splitter gives the lines the reader gives, whatever the chunks, each kept to
// its first `keep` characters, and reads no further than it is used.
TEST(DosLineSplitter, SplitsChunksAsTheReaderDoes) {
  const std::string texts[] = {
      "a\nb\r\n\r\nc",
      "x\r",
      "\r\r",
      "",
      "\n",
      std::string("ab\0cd\nef", 8),
      "1\n2\x1a\n3\n",
      "a\r\nb\n\x1a",
      std::string(300, 'y') + "\nz",
  };
  for (const std::string& text : texts) {
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      std::vector<std::string> lines;
      DosLineSplitter splitter(1000, [&lines](std::string_view line, bool) {
        lines.emplace_back(line);
        return true;
      });
      bool more = true;
      for (size_t at = 0; more && at < text.size(); at += chunk) {
        more = splitter.take(std::string_view(text).substr(at, chunk));
      }
      splitter.finish();
      EXPECT_EQ(all_lines(text), lines) << "chunks of " << chunk << ": " << text;
    }
  }
}

TEST(DosLineSplitter, KeepsEachLineToItsBoundAndStopsWhenToldOrAtCtrlZ) {
  struct Case {
    std::vector<std::string> chunks;
    size_t keep;
    size_t wanted;        // lines the sink asks for
    size_t chunks_taken;  // how many chunks it asked for
    std::vector<std::pair<std::string, bool>> lines;
  } cases[] = {
      {{"abcdef\nxy", "z\n"}, 3, 9, 2, {{"abc", true}, {"xyz", false}}},
      {{"a\n\x1a", "more"}, 9, 9, 1, {{"a", false}}},  // Ctrl-Z ends it
      {{"1\n2\n3\n", "endless"}, 9, 3, 1, {{"1", false}, {"2", false}, {"3", false}}},
      {{"ab\0cdefgh\n"}, 2, 9, 1, {{"ab", false}}},  // after a NUL nothing counts
      {{std::string(1 << 20, 'q'), std::string(1 << 20, 'q'), "\n"},
       4,
       9,
       3,
       {{"qqqq", true}}},  // a megabyte line costs four bytes
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, bool>> lines;
    DosLineSplitter splitter(c.keep, [&](std::string_view line, bool longer) {
      lines.emplace_back(std::string(line), longer);
      return lines.size() < c.wanted;
    });
    size_t taken = 0;
    while (taken < c.chunks.size() && splitter.take(c.chunks[taken++])) {
    }
    splitter.finish();
    EXPECT_EQ(c.chunks_taken, taken);
    EXPECT_EQ(c.lines, lines);
  }
}

// Random texts of the bytes that matter (the line's and the text's ends, NUL, the
// bytes either side of Ctrl-Z, high bytes) in long and short runs of plain ones,
// split in chunks of every size and kept to every bound: each line is the reader's,
// cut to the bound, and marked longer exactly when the reader's is.
TEST(DosLineSplitter, KeepsWhatTheReaderReadsWhateverTheChunksAndTheBound) {
  const std::string special = std::string("\r\n\0\x1a\t\x19\x1b\x80\xff ", 10);
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const uint32_t pieces = 1 + next(40);
    for (uint32_t k = 0; k < pieces; ++k) {
      if (next(3) == 0) {
        text.push_back(special[next(static_cast<uint32_t>(special.size()))]);
      } else {
        text.append(next(3) == 0 ? 9 + next(60) : next(9),
                    static_cast<char>('a' + next(26)));
      }
    }
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{31}}) {
      std::vector<std::pair<std::string, bool>> expected;
      for (const std::string& line : all_lines(text)) {
        expected.emplace_back(line.substr(0, keep), line.size() > keep);
      }
      for (const size_t chunk :
           {size_t{1}, size_t{3}, size_t{8}, size_t{13}, size_t{4096}}) {
        std::vector<std::pair<std::string, bool>> lines;
        DosLineSplitter splitter(keep, [&lines](std::string_view line, bool longer) {
          lines.emplace_back(std::string(line), longer);
          return true;
        });
        bool more = true;
        for (size_t at = 0; more && at < text.size(); at += chunk) {
          more = splitter.take(std::string_view(text).substr(at, chunk));
        }
        splitter.finish();
        ASSERT_EQ(expected, lines)
            << "keep " << keep << ", chunks of " << chunk << ", round " << round;
      }
    }
  }
}

TEST(AppendDosText, WritesEveryLineFeedAsCrLf) {
  std::string out = "x";
  append_dos_text(out, "a\nb\n\nc\r");
  EXPECT_EQ("xa\r\nb\r\n\r\nc\r", out);
}

// A line written in place at every length, about the sizes where its copy changes
// form (32, 64, 128): the line's bytes, CR LF, and nothing around them touched.
TEST(PutDosLine, WritesTheLineThenCrLfAndNothingElse) {
  for (size_t size = 0; size <= 200; ++size) {
    std::string line;
    for (size_t i = 0; i < size; ++i) {
      line.push_back(static_cast<char>('!' + i % 90));
    }
    std::string room(size + 2 + 80, '#');
    char* const end = put_dos_line(room.data() + 40, line);
    ASSERT_EQ(room.data() + 40 + size + 2, end) << size;
    EXPECT_EQ(std::string(40, '#') + line + "\r\n" + std::string(40, '#'), room) << size;
  }
}

}  // namespace
}  // namespace vordale
