// The run against the in-memory host, for the faults a real disk seldom shows on
// demand: a level write that fails, a read that fails half way, a failing output.
#include "run/run.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "memory_host.h"
#include "run/command_line.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

// The tests share one pattern: fill a MemoryHost with board files, plant a fault where one is
// wanted, call run_on, then compare the returned status and output with the files left on the
// board. Faults and files must be in place before run_on, because the whole run happens inside
// that call.
struct Outcome {
  ExitStatus status;
  std::string out;
};

// The board comes in by reference, so after the call a test can still read the files and error
// text the run left in it.
Outcome run_on(MemoryHost& board, std::vector<std::string> args) {
  Host host = board.host();
  const ExitStatus status = run(args, host);
  return {status, board.out()};
}

// With the arguments 20 30 15 5, downloads are held against five times the uploads: FIRST has 30
// against 50 and rises to 30, SECOND has 15 against 10 and falls to 15. OTHER is at level 10, not
// 20, so no result line may name it.
void put_sample_board(MemoryHost& board) {
  board.put("VORDALE.CFG", "\nN\nY\nN\nN\n0\n");
  const auto parsed = mkusers::parse_user_list(
      "FIRST | 20 | 10 | 30\n"  // within: up to 30
      "SECOND | 20 | 2 | 15\n"  // above: down to 15
      "OTHER | 10 | 0 | 0\n"
      "THIRD | 20 | 0 | 7\n");  // above: down to 15
  board.put("SFUSERS.DAT", mkusers::build_user_file(*parsed.list));
}

const std::string kHead =
    " SFUSERS.DAT File Found!\r\n"
    "         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< \r\n\r\n";

TEST(Run, StoresTitleBlankLineAndResultsInTheBulletinInOrder) {
  MemoryHost board;
  put_sample_board(board);
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompleted, o.status);
  const std::string bbs = board.read("VORDALE.BBS").value_or("");
  const std::string results =
      "                      FIRST has been upgraded to level 30\r\n"
      "                     SECOND has been degraded to level 15\r\n"
      "                      THIRD has been degraded to level 15\r\n";
  EXPECT_EQ(kHead + results, o.out);
  // The preview's warning, on standard error only: standard output is the run's.
  EXPECT_EQ(
      "vordale: WARNING: 2 of the 3 users judged would be degraded, more than half. Are "
      "the ratio and the levels right?\n",
      board.err());
  const std::string middle =
      "              \r\n"
      "         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< \r\n"
      "              \r\n" +
      results + "              \r\n\x05\x10\r\n";
  ASSERT_GE(bbs.size(), middle.size());
  EXPECT_EQ(middle, bbs.substr(bbs.size() - middle.size()));
}

TEST(Run, AFailedLevelWriteIsReportedAndNeverClaimed) {
  MemoryHost board;
  put_sample_board(board);
  const std::string before = *board.read("SFUSERS.DAT");
  // A record takes 315 bytes with its level at byte 114, so SECOND, at index 1, has its level at
  // 429. Only a write starting exactly there fails.
  board.when(
      Call::kUserWrite, [](const LoggedCall& c) { return c.offset == 315 + 114; },
      Fault::fail("Input/output error"));  // record 2's level
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  EXPECT_EQ(kHead +
                "                      FIRST has been upgraded to level 30\r\n"
                " ERROR: LEVEL OF SECOND (RECORD 2) COULD NOT BE WRITTEN!\r\n"
                "                      THIRD has been degraded to level 15\r\n",
            o.out);
  EXPECT_EQ("vordale: /board/SFUSERS.DAT: Input/output error\n", board.err());
  const std::string after = *board.read("SFUSERS.DAT");
  // The whole record is compared, so a stray change to any other field would show too.
  EXPECT_EQ(before.substr(315, 315), after.substr(315, 315));  // record 2 untouched
  EXPECT_EQ(30, after[114]);
  EXPECT_EQ(15, after[3 * 315 + 114]);  // the scan went on past the failure
  const std::string bbs = board.read("VORDALE.BBS").value_or("");
  // The bulletin must not name SECOND at all, so the error line may not appear there either.
  EXPECT_EQ(std::string::npos, bbs.find("SECOND"));
  EXPECT_NE(std::string::npos, bbs.find("THIRD has been degraded"));
}

TEST(Run, AReadThatFailsHalfWayIsReported) {
  MemoryHost board;
  put_sample_board(board);
  const auto parsed = mkusers::parse_user_list(
      "A | 20 | 1 | 1\nB | 20 | 1 | 1\nC | 20 | 1 | 1\nD | 20 | 1 | 1\n"
      "E | 20 | 1 | 1\nF | 20 | 1 | 1\nG | 20 | 1 | 1\nH | 20 | 1 | 1\n");
  board.put("SFUSERS.DAT", mkusers::build_user_file(*parsed.list));
  // The host gives 1000 bytes a read, and fails from byte 2000 on (inside record 7).
  board.set_read_piece(1000);
  // Six whole records end at byte 1890, so F can still be judged, while G has only 110 of its 315
  // bytes before the fault.
  board.when(
      Call::kUserRead, [](const LoggedCall& c) { return c.offset >= 2000; },
      Fault::fail("Input/output error"));
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  EXPECT_NE(std::string::npos, o.out.find("F has been upgraded"));
  EXPECT_EQ(std::string::npos, o.out.find("G has been"));
  EXPECT_NE(std::string::npos,
            o.out.find(" ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\r\n"));
  EXPECT_EQ("vordale: /board/SFUSERS.DAT: Input/output error\n", board.err());
}

TEST(Run, AFailingOutputStillCompletesTheRun) {
  MemoryHost board;
  put_sample_board(board);
  board.on(Call::kStdoutWrite, 1, Fault::fail("Broken pipe"));
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  EXPECT_EQ("", o.out);
  // The level of THIRD, at index 3, must still reach the disk although no output did.
  EXPECT_EQ(15, board.read("SFUSERS.DAT")->at(3 * 315 + 114));
  EXPECT_NE(std::string::npos,
            board.read("VORDALE.BBS").value_or("").find("THIRD has been degraded"));
}

// A refused command line: the usage screen on standard output as ever (with the
// bad-number line where four were given), then one line on standard error naming
// the first stray word; nothing on standard error when only the count is wrong.
TEST(Run, ARefusedWordIsNamedOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string bad_number;  // the line after the usage screen, if any
    std::string err;
  };
  const std::string no_number =
      "not a whole number from -32768 to 32767 (see vordale --help)";
  const std::vector<Case> cases = {
      {{"20", "30", "15", "5", "-n"},
       "",
       "vordale: '-n': an option, but not in this place (see vordale --help)\n"},
      {{"--dryrun", "20", "30", "15", "5"},
       "",
       "vordale: '--dryrun': no such option (see vordale --help)\n"},
      {{"-v"}, "", "vordale: '-v': no such option (see vordale --help)\n"},
      {{"20", "30", "x5", "5"},
       " ERROR: ARGUMENT 3 IS NOT A WHOLE NUMBER FROM -32768 TO 32767!\r\n",
       "vordale: 'x5': " + no_number + "\n"},
      {{"2 0\x1B", "30"}, "", "vordale: '2 0\\x1B': " + no_number + "\n"},
      {{"20", "30", "15"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    MemoryHost board;
    put_sample_board(board);
    const Outcome o = run_on(board, c.args);
    EXPECT_EQ(ExitStatus::kUsage, o.status);
    ASSERT_TRUE(o.out.ends_with("NO WILDCARDS ARE ALLOWED!\r\n" + c.bad_number)) << o.out;
    EXPECT_EQ(c.err, board.err());
  }
}

// -V answers as --version does, and nothing else is read.
TEST(Run, VersionByItsShortWord) {
  MemoryHost board;
  const Outcome o = run_on(board, {"-V"});
  EXPECT_EQ(ExitStatus::kCompleted, o.status);
  EXPECT_EQ("vordale 1.20\r\n", o.out);
  EXPECT_EQ("", board.err());
}

// Stand-ins for the actions, each naming itself and what it was given.
ExitStatus fake_check(const Command& command, Host& host) {
  host.out.write(command.kind == CommandKind::kPreview ? "preview" : "check");
  host.out.write(" ");
  host.out.write(std::to_string(command.numbers[3]));
  return ExitStatus::kCompleted;
}

ExitStatus fake_undo(const Command& command, Host& host) {
  host.out.write(command.kind == CommandKind::kPreviewUndo ? "preview undo" : "undo");
  host.out.write(" wait " + std::to_string(command.wait_seconds.value_or(-1)));
  return ExitStatus::kNothingToUndo;
}

// The one dispatch hands each command line to the action the program gave for it,
// and answers --help, --version and the usage screen itself, reading no file.
TEST(Dispatch, EachCommandLineReachesItsAction) {
  const Actions both{.answer = answer, .check = fake_check, .undo = fake_undo};
  // A program that only undoes (VORUNDO.EXE on DOS).
  const Actions undo_only{.answer = usage_only, .check = usage_only, .undo = fake_undo};
  const std::string usage_start = "\r\n VORDALE Version 1.20";
  struct Case {
    const Actions* actions;
    std::vector<std::string> args;
    ExitStatus status;
    std::string out_start;  // the start of standard output
  };
  const Case cases[] = {
      {&both, {"20", "30", "15", "5"}, ExitStatus::kCompleted, "check 5"},
      {&both, {"-n", "20", "30", "15", "7"}, ExitStatus::kCompleted, "preview 7"},
      {&both, {"--undo"}, ExitStatus::kNothingToUndo, "undo wait -1"},
      {&both,
       {"--wait=9", "-n", "--undo"},
       ExitStatus::kNothingToUndo,
       "preview undo wait 9"},
      {&both, {"-V"}, ExitStatus::kCompleted, "vordale 1.20\r\n"},
      {&both, {"20", "30"}, ExitStatus::kUsage, usage_start},
      {&undo_only, {"--wait=3", "--undo"}, ExitStatus::kNothingToUndo, "undo wait 3"},
      {&undo_only, {"-n", "--undo"}, ExitStatus::kNothingToUndo, "preview undo wait -1"},
      // Whatever else it is asked: its usage screen, as a program that only undoes.
      {&undo_only, {"20", "30", "15", "5"}, ExitStatus::kUsage, usage_start},
      {&undo_only, {"--help"}, ExitStatus::kUsage, usage_start},
  };
  for (const Case& c : cases) {
    MemoryHost board;
    Host host = board.host();
    NoPrivileges none;
    EXPECT_EQ(c.status, run(c.args, host, none, *c.actions)) << c.args.back();
    EXPECT_EQ(c.out_start, board.out().substr(0, c.out_start.size())) << c.args.back();
    EXPECT_EQ(0, board.count(Call::kOpenInput)) << c.args.back();
    EXPECT_EQ(0, board.count(Call::kOpenUserFile)) << c.args.back();
  }
}

}  // namespace
}  // namespace vordale::testing
