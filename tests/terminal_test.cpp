// The program in a real terminal: it runs inside a detached tmux session on a server
// of its own, in an 80-column and a 132-column window, and the captured screen is
// checked row by row, column by column and colour by colour.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

// Runs a shell command and returns what it printed.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    out.append(chunk.data(), n);
  }
  ::pclose(pipe);
  return out;
}

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// One cell of the captured screen: its character and its colours as SGR numbers.
struct Cell {
  char32_t ch = U' ';
  int fg = 39;  // 39 and 49 are the terminal's own colours
  int bg = 49;
};
using Row = std::vector<Cell>;

char32_t next_code_point(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  while (extra-- > 0 && i < s.size()) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Parses `capture-pane -p -e` output: characters with the SGR state in force.
std::vector<Row> parse_screen(const std::string& text) {
  std::vector<Row> rows(1);
  Cell pen;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      rows.emplace_back();
      ++i;
    } else if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) {
        break;
      }
      if (text[end] == 'm') {
        std::vector<int> params{0};
        for (size_t k = i + 2; k < end; ++k) {
          if (text[k] == ';') {
            params.push_back(0);
          } else {
            params.back() = params.back() * 10 + (text[k] - '0');
          }
        }
        for (const int p : params) {
          if (p == 0) {
            pen.fg = 39;
            pen.bg = 49;
          } else if ((p >= 30 && p <= 39) || (p >= 90 && p <= 97)) {
            pen.fg = p;
          } else if ((p >= 40 && p <= 49) || (p >= 100 && p <= 107)) {
            pen.bg = p;
          }
        }
      }
      i = end + 1;
    } else {
      Cell cell = pen;
      cell.ch = next_code_point(text, i);
      rows.back().push_back(cell);
    }
  }
  return rows;
}

std::u32string chars(const Row& row) {
  std::u32string s;
  for (const Cell& c : row) {
    s.push_back(c.ch);
  }
  return s;
}

// Columns count from 1, as on the screen; a column past the row's end is blank.
char32_t at(const Row& row, size_t column) {
  return column <= row.size() ? row[column - 1].ch : U' ';
}

std::u32string span(const Row& row, size_t first, size_t last) {
  std::u32string s;
  for (size_t c = first; c <= last; ++c) {
    s.push_back(at(row, c));
  }
  return s;
}

std::u32string u32(const std::string& utf8) {
  std::u32string s;
  for (size_t i = 0; i < utf8.size();) {
    s.push_back(next_code_point(utf8, i));
  }
  return s;
}

struct Screen {
  std::string plain;      // capture-pane -p
  std::vector<Row> rows;  // from capture-pane -p -e
  int status = -1;
};

// Runs vordale with `args` in `dir` inside a fresh tmux server of `width` x 40.
Screen run_in_tmux(const TempBoard& board, const std::string& args, int width,
                   const std::string& env = "") {
  const std::string server = "vordale-test-" + std::to_string(::getpid());
  const std::string tmux = "env LC_ALL=C.UTF-8 tmux -u -L " + server + " -f /dev/null ";
  const std::string status_file = board.path("status").string();
  const std::string inner = "cd '" + board.dir().string() + "' && " + env +
                            " " VORDALE_BIN " " + args + "; echo \\$? > '" + status_file +
                            "'; " + tmux + "wait-for -S finished; sleep 3600";
  shell(tmux + "new-session -d -x " + std::to_string(width) + " -y 40 -s run \"" + inner +
        "\" 2>&1");
  // The pane's shell sleeps on after the run so that its screen can be read; the
  // server is killed below.
  shell("timeout " + std::to_string(kHang.count() / 1000) + " " + tmux +
        "wait-for finished");
  Screen screen;
  screen.plain = shell(tmux + "capture-pane -p -t run");
  screen.rows = parse_screen(shell(tmux + "capture-pane -p -e -t run"));
  // The server and the shell of its pane are stopped and waited for, by their own
  // ids, before the board they stand in goes.
  const std::string pids =
      shell(tmux + "display-message -p -t run '#{pid} #{pane_pid}' 2>/dev/null");
  shell(tmux + "kill-server 2>/dev/null");
  std::istringstream ids(pids);
  for (pid_t id = 0; ids >> id;) {
    const auto until = std::chrono::steady_clock::now() + kHang;
    while (::kill(id, 0) == 0 && std::chrono::steady_clock::now() < until) {
      ::usleep(10000);  // not a child of ours: nothing to wait on but the id
    }
  }
  std::ifstream status(status_file);
  status >> screen.status;
  return screen;
}

void make_board(const TempBoard& board) {
  board.write("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n3\r\nShort\r\n" +
                                 std::string(69, '=') + "\r\n100%s\r\n");
  const auto list = mkusers::parse_user_list(
      "JOHN SMITH | 20 | 10 | 30\n"
      "TEST CALLER | 20 | 2 | 15\n"
      "ESC\\x1b[2JNAME | 20 | 1 | 1\n"
      "OTHER | 10 | 1 | 1\n");
  board.write("SFUSERS.DAT", mkusers::build_user_file(*list.list));
}

const std::u32string kBar = U"║";

TEST(Terminal, ScreenAsAWholeAtEightyAndWiderColumns) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  std::string first_plain;
  for (const int width : {80, 132}) {
    SCOPED_TRACE("window of " + std::to_string(width) + " columns");
    TempBoard board;
    make_board(board);
    const Screen s = run_in_tmux(board, "20 30 15 5", width);
    ASSERT_EQ(0, s.status);
    ASSERT_GE(s.rows.size(), 20u) << s.plain;
    const std::vector<Row>& r = s.rows;

    // Row 1: the message printed before the banner.
    EXPECT_EQ(U" SFUSERS.DAT File Found!", chars(r[0]));

    // Rows 2-4: the banner, its bars in columns 5 and 77.
    EXPECT_EQ(U"   ", span(r[1], 1, 3));
    EXPECT_EQ(U'╔', at(r[1], 5));
    EXPECT_EQ(std::u32string(71, U'═'), span(r[1], 6, 76));
    EXPECT_EQ(U'╗', at(r[1], 77));
    EXPECT_EQ(U'║', at(r[2], 5));
    EXPECT_EQ(U" VORDALE Version 1.20" + std::u32string(26, U' '), span(r[2], 6, 52));
    EXPECT_EQ(U"        By Quendrasolix", span(r[2], 53, 75));
    EXPECT_EQ(U'║', at(r[2], 77));
    EXPECT_EQ(U'╚', at(r[3], 5));
    EXPECT_EQ(U'╝', at(r[3], 77));
    EXPECT_TRUE(chars(r[4]).empty());

    // Colours: the frame yellow on blue, the version white, the credit magenta,
    // the margin in the terminal's own colours (DOS's grey on black).
    EXPECT_EQ(39, r[1][0].fg);
    EXPECT_EQ(49, r[1][0].bg);
    for (const size_t c : {4, 5, 40, 77}) {
      EXPECT_EQ(93, r[1][c - 1].fg) << c;
      EXPECT_EQ(44, r[1][c - 1].bg) << c;
    }
    EXPECT_EQ(93, r[2][4].fg);
    EXPECT_EQ(97, r[2][6].fg);  // column 7, the V of VORDALE
    EXPECT_EQ(44, r[2][6].bg);
    EXPECT_EQ(95, r[2][62].fg);  // column 63, the B of By
    EXPECT_EQ(44, r[2][62].bg);

    // The title, an empty row, the result lines, all in the terminal's colours.
    EXPECT_EQ(
        u32("         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=<"),
        chars(r[5]));
    EXPECT_EQ(39, r[5][10].fg);
    EXPECT_EQ(49, r[5][10].bg);
    EXPECT_TRUE(chars(r[6]).empty());
    EXPECT_EQ(u32(std::string(19, ' ') + "JOHN SMITH has been upgraded to level 30"),
              chars(r[7]));
    EXPECT_EQ(u32(std::string(19, ' ') + "TEST CALLER has been degraded to level 15"),
              chars(r[8]));
    // An ESC in a name is printed as '?' and sends nothing: the screen stays.
    EXPECT_EQ(u32(std::string(19, ' ') + "ESC?[2JNAME has been upgraded to level 30"),
              chars(r[9]));

    // The footer: an empty row, the frame in columns 4 to 78, three operator lines.
    EXPECT_TRUE(chars(r[10]).empty());
    EXPECT_EQ(U'╔', at(r[11], 5));
    EXPECT_EQ(U'╗', at(r[11], 77));
    EXPECT_EQ(U"    ║ Short" + std::u32string(64, U' ') + U" ║", span(r[12], 1, 77));
    EXPECT_EQ(U"    ║ " + std::u32string(69, U'=') + U" ║", span(r[13], 1, 77));
    EXPECT_EQ(U"    ║ 100%s" + std::u32string(64, U' ') + U" ║", span(r[14], 1, 77));
    EXPECT_EQ(U'╚', at(r[15], 5));
    EXPECT_EQ(U'╝', at(r[15], 77));
    EXPECT_TRUE(chars(r[16]).empty());
    for (size_t row = 11; row <= 15; ++row) {
      EXPECT_EQ(93, r[row][4].fg) << row;  // the left bar
      EXPECT_EQ(44, r[row][4].bg) << row;
      EXPECT_EQ(93, r[row][76].fg) << row;   // the right bar
      EXPECT_GE(r[row].size(), 78u) << row;  // nothing spills over into column 81
    }
    EXPECT_EQ(97, r[12][6].fg);  // the operator line, white on blue
    EXPECT_EQ(44, r[12][6].bg);

    // The same rows on every width.
    if (first_plain.empty()) {
      first_plain = s.plain;
    } else {
      EXPECT_EQ(first_plain, s.plain);
    }
  }
}

TEST(Terminal, NoColorKeepsTextGlyphsAndLayout) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempBoard board;
  make_board(board);
  const Screen s = run_in_tmux(board, "20 30 15 5", 80, "NO_COLOR=1");
  ASSERT_EQ(0, s.status);
  ASSERT_GE(s.rows.size(), 16u) << s.plain;
  EXPECT_EQ(U'╔', at(s.rows[1], 5));
  EXPECT_EQ(U"    ║ Short" + std::u32string(64, U' ') + U" ║", span(s.rows[12], 1, 77));
  for (const size_t row : {1, 2, 12}) {
    for (const Cell& c : s.rows[row]) {
      EXPECT_EQ(39, c.fg) << row;
      EXPECT_EQ(49, c.bg) << row;
    }
  }
}

TEST(Terminal, DumbTerminalGetsNoDrawingButGlyphs) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempBoard board;
  make_board(board);
  const Screen s = run_in_tmux(board, "20 30 15 5", 80, "TERM=dumb");
  ASSERT_EQ(0, s.status);
  ASSERT_GE(s.rows.size(), 6u) << s.plain;
  // No banner: the title follows the message directly; a name's ESC is still a '?'.
  EXPECT_EQ(U" SFUSERS.DAT File Found!", chars(s.rows[0]));
  EXPECT_EQ(
      u32("         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=<"),
      chars(s.rows[1]));
  EXPECT_EQ(u32(std::string(19, ' ') + "ESC?[2JNAME has been upgraded to level 30"),
            chars(s.rows[5]));
  EXPECT_EQ(std::string::npos, s.plain.find("╔"));
}

TEST(Terminal, UsageScreenShowsItsGlyphs) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_tmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TempBoard board;
  const Screen s = run_in_tmux(board, "", 80);
  EXPECT_EQ(1, s.status);
  ASSERT_GE(s.rows.size(), 10u) << s.plain;
  // Row 1 is the usage screen's leading empty line.
  EXPECT_EQ(u32(" VORDALE Version 1.20" + std::string(26 + 16, ' ') + "By Quendrasolix"),
            chars(s.rows[1]));
  EXPECT_EQ(u32(std::string(11, ' ') + "▲    ▲    ▲    ▲"), chars(s.rows[7]));
  EXPECT_EQ(u32(std::string(11, ' ') + "│    │    │    └ The Warning Ratio Desired"),
            chars(s.rows[8]));
  EXPECT_EQ(u32(std::string(11, ' ') + "└ The Access Level You Want To Scan For Ratio"),
            chars(s.rows[13]));
}

}  // namespace
}  // namespace vordale::testing
