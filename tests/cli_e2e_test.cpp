// The command line through the built program, on a copy of the sample board: the
// arguments it refuses (the usage screen and the bad-number line, status 1, the board
// untouched and nothing read), the ones it takes as the same numbers, the answers to
// --help and --version, and the preview's warnings.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSampleBoard =
    fs::path(FIXTURE_DIR).parent_path().parent_path() / "examples" / "board";

// The usage screen as standard output holds it.
std::string usage_screen() {
  return read_bytes(fs::path(FIXTURE_DIR) / "runs" / "usage-no-arguments" / "expect" /
                    "stdout")
      .value_or("(no usage screen)");
}

std::string bad_number(int n) {
  return " ERROR: ARGUMENT " + std::to_string(n) +
         " IS NOT A WHOLE NUMBER FROM -32768 TO 32767!\r\n";
}

// Whether a board keeps the sample board's EXEMPT.TXT.
enum class Exempt { kKept, kRemoved };

// The sample board laid out in `board`, its user list made into SFUSERS.DAT.
void lay_out_sample_board(const TempBoard& board, Exempt exempt = Exempt::kKept) {
  board.write("VORDALE.CFG", read_bytes(kSampleBoard / "VORDALE.CFG").value_or(""));
  if (exempt == Exempt::kKept) {
    board.write("EXEMPT.TXT", read_bytes(kSampleBoard / "EXEMPT.TXT").value_or(""));
  }
  const mkusers::ParseResult users =
      mkusers::parse_user_list(read_bytes(kSampleBoard / "users.txt").value_or(""));
  ASSERT_TRUE(users.list) << users.error;
  board.write("SFUSERS.DAT", mkusers::build_user_file(*users.list));
}

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    text += "[" + a + "]";
  }
  return text;
}

TEST(CommandLine, RefusesWhatIsNoWholeNumberAndTouchesNothing) {
  struct Case {
    std::vector<std::string> args;
    int bad;  // the argument named, 1..4
  };
  const std::vector<Case> cases = {
      {{"abc", "30", "15", "5"}, 1},
      {{"20x", "30", "15", "5"}, 1},
      {{"20", "5.5", "15", "5"}, 2},
      {{"20", "30", "1e3", "5"}, 3},
      {{"20", "30", "15", "0x1F"}, 4},
      {{"2 0", "30", "15", "5"}, 1},
      {{"20", "", "15", "5"}, 2},  // an empty %2 in a batch file
      {{"20", "30", "-", "5"}, 3},
      {{"20", "30", "15", "+"}, 4},
      {{"32768", "30", "15", "5"}, 1},
      {{"20", "-32769", "15", "5"}, 2},
      {{"20", "30", "15", "-n"}, 4},  // the preview word put last
      {{"--help", "30", "15", "5"}, 1},
      {{"--dry-run=yes", "20", "30", "15"}, 1},
      {{"20", "30x", "15y", "5z"}, 2},  // the first is named
      {{"-n", "20", "30", "15", "5.5"}, 4},
      {{"-n", "abc", "30", "15", "5"}, 1},
      {{"--dry-run", "20", "", "15", "5"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempBoard board;
    lay_out_sample_board(board);
    const auto before = snapshot(board.dir());
    const RunResult r = run_vordale(board.dir(), c.args);
    EXPECT_EQ(1, r.status);
    const std::string expected = usage_screen() + bad_number(c.bad);
    EXPECT_TRUE(expected == r.out) << first_difference(expected, r.out);
    EXPECT_TRUE(before == snapshot(board.dir())) << "the board changed";
  }
}

// A refused command line reads nothing: in a directory without VORDALE.CFG it is
// still the usage screen (status 1), never the missing configuration (status 2).
TEST(CommandLine, ARefusedArgumentReadsNothing) {
  TempBoard empty;
  const RunResult r = run_vordale(empty.dir(), {"20", "30", "15", "5x"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(usage_screen() + bad_number(4) == r.out)
      << first_difference(usage_screen() + bad_number(4), r.out);
  EXPECT_TRUE(fs::is_empty(empty.dir()));
}

// Numbers written with blanks, a plus sign or leading zeros are the same numbers: the
// same output, user file and bulletin as the plain run.
TEST(CommandLine, TakesTheSameNumbersHoweverWritten) {
  TempBoard plain;
  lay_out_sample_board(plain);
  const RunResult reference = run_vordale(plain.dir(), {"20", "30", "15", "5"});
  ASSERT_EQ(0, reference.status);
  const std::vector<std::vector<std::string>> cases = {
      {" 20 ", "+30", "0015", "5"},
      {"\t20\n", "30\r", "\v15\f", " +05 "},
      {"020", "030", "015", "0000000000000000000000005"},
      {"+20", "+30", "+15", "+5"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(shown(args));
    TempBoard board;
    lay_out_sample_board(board);
    const RunResult r = run_vordale(board.dir(), args);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(reference.out == r.out) << first_difference(reference.out, r.out);
    EXPECT_TRUE(plain.read("SFUSERS.DAT") == board.read("SFUSERS.DAT"));
    EXPECT_TRUE(plain.read("VORDALE.BBS") == board.read("VORDALE.BBS"));
  }
}

const std::string kOptionLines =
    "\r\n Options of this version:\r\n"
    "\r\n vordale -n level good bad ratio    Preview: shows the run, writes nothing"
    "\r\n                                    (--dry-run may stand for -n)"
    "\r\n vordale --undo                     Takes the last run's level changes back"
    "\r\n vordale -n --undo                  Shows what --undo would do, writes nothing"
    "\r\n vordale --wait=SECONDS ...         Waits at most this long for another run"
    "\r\n                                    (before the numbers or --undo; status 8)"
    "\r\n vordale --version                  Shows the version (also -V)"
    "\r\n vordale --help                     Shows this screen (also -h or /?)\r\n";

// The answers read nothing: they hold in a directory with no board at all.
TEST(CommandLine, HelpAndVersionAnswerWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--help"}, usage_screen() + kOptionLines},
      {{"-h"}, usage_screen() + kOptionLines},
      {{"/?"}, usage_screen() + kOptionLines},
      {{"--version"}, "vordale 1.20\r\n"},
      {{"-V"}, "vordale 1.20\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TempBoard empty;
    const RunResult r = run_vordale(empty.dir(), c.args);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(c.out == r.out) << first_difference(c.out, r.out);
    EXPECT_TRUE(fs::is_empty(empty.dir()));
  }
  // Any other spelling is no answer: the usage screen with status 1.
  for (const std::string word : {"--HELP", "-H", "--Version", "-v", "help", "-?"}) {
    SCOPED_TRACE(word);
    TempBoard empty;
    const RunResult r = run_vordale(empty.dir(), {word});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(usage_screen() == r.out) << first_difference(usage_screen(), r.out);
  }
}

// The lines of a text with CR LF line ends.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = out.find("\r\n"); end != std::string::npos;
       start = end + 2, end = out.find("\r\n", start)) {
    lines.push_back(out.substr(start, end - start));
  }
  if (start < out.size()) {
    lines.push_back(out.substr(start));
  }
  return lines;
}

// The preview's warnings: byte for byte, each right after the counts, and only where
// they hold. The sample board's own preview has none.
TEST(Preview, WarnsOfWhatLooksLikeAMistake) {
  struct Case {
    const char* what;
    std::vector<std::string> numbers;
    Exempt exempt;
    std::string warnings;  // from the first warning to the end of standard output
  };
  const std::vector<Case> cases = {
      {"the sample board as it is meant", {"20", "30", "15", "5"}, Exempt::kKept, ""},
      {"its listing", {"20", "20", "20", "5"}, Exempt::kKept, ""},
      {"good and bad swapped",
       {"20", "15", "30", "5"},
       Exempt::kKept,
       " DRY RUN: WARNING: the good level 15 is below the bad level 30: users within\r\n"
       " DRY RUN: the ratio would get the lower level, users above it the higher. "
       "Were\r\n"
       " DRY RUN: good and bad swapped?\r\n"},
      {"a ratio of 0",
       {"20", "30", "15", "0"},
       Exempt::kKept,
       " DRY RUN: WARNING: a ratio of 0 is below every user's figure (never less than "
       "1\r\n"
       " DRY RUN: download per upload): every user with transfers would go to the bad\r\n"
       " DRY RUN: level 15.\r\n"
       " DRY RUN: WARNING: 10 of the 11 users judged would be degraded, more than "
       "half.\r\n"
       " DRY RUN: Are the ratio and the levels right?\r\n"},
      {"most users degraded",
       {"20", "30", "15", "1"},
       Exempt::kKept,
       " DRY RUN: WARNING: 8 of the 11 users judged would be degraded, more than "
       "half.\r\n"
       " DRY RUN: Are the ratio and the levels right?\r\n"},
      {"a level nobody holds",
       {"99", "30", "15", "5"},
       Exempt::kKept,
       " DRY RUN: WARNING: no user holds level 99, so nothing would change. Is 99 the\r\n"
       " DRY RUN: level to scan?\r\n"},
      {"the exemption list missing",
       {"20", "30", "15", "5"},
       Exempt::kRemoved,
       " DRY RUN: WARNING: line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is\r\n"
       " DRY RUN: none: every user it would name (the sysop, co-sysops) would be "
       "judged\r\n"
       " DRY RUN: like any caller.\r\n"},
      {"a listing without the exemption list",
       {"20", "20", "20", "5"},
       Exempt::kRemoved,
       " DRY RUN: WARNING: line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is\r\n"
       " DRY RUN: none: every user it would name (the sysop, co-sysops) would be\r\n"
       " DRY RUN: listed.\r\n"},
      {"everything at once",
       {"20", "15", "30", "-1"},
       Exempt::kRemoved,
       " DRY RUN: WARNING: the good level 15 is below the bad level 30: users within\r\n"
       " DRY RUN: the ratio would get the lower level, users above it the higher. "
       "Were\r\n"
       " DRY RUN: good and bad swapped?\r\n"
       " DRY RUN: WARNING: a ratio of -1 is below every user's figure (never less "
       "than\r\n"
       " DRY RUN: 1 download per upload): every user with transfers would go to the "
       "bad\r\n"
       " DRY RUN: level 30.\r\n"
       " DRY RUN: WARNING: line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is\r\n"
       " DRY RUN: none: every user it would name (the sysop, co-sysops) would be "
       "judged\r\n"
       " DRY RUN: like any caller.\r\n"
       " DRY RUN: WARNING: 12 of the 13 users judged would be degraded, more than "
       "half.\r\n"
       " DRY RUN: Are the ratio and the levels right?\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    lay_out_sample_board(board, c.exempt);
    const auto before = snapshot(board.dir());
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    const RunResult r = run_vordale(board.dir(), args);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(before == snapshot(board.dir())) << "the preview changed the board";

    const size_t first = r.out.find(" DRY RUN: WARNING: ");
    if (c.warnings.empty()) {
      EXPECT_EQ(std::string::npos, r.out.find("WARNING")) << readable(r.out);
    } else {
      ASSERT_NE(std::string::npos, first) << readable(r.out);
      const std::string tail = r.out.substr(first);
      EXPECT_TRUE(c.warnings == tail) << first_difference(c.warnings, tail);
      // Right after the counts: the line before says what becomes of VORDALE.BBS.
      const std::vector<std::string> head = lines_of(r.out.substr(0, first));
      ASSERT_FALSE(head.empty());
      EXPECT_NE(std::string::npos, head.back().find("VORDALE.BBS")) << head.back();
    }
    for (const std::string& line : lines_of(r.out)) {
      if (line.starts_with(" DRY RUN: ")) {
        EXPECT_GE(79u, line.size()) << line;
      }
    }
  }
}

}  // namespace
}  // namespace vordale::testing
