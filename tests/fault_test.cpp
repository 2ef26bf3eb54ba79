// Faults a sysop's night can bring, on large generated boards: the reader of the
// output going away, and the run killed at any moment.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <string>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "invariant.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

constexpr size_t kRecord = 315;
const std::string kConfig = "\r\nN\r\nY\r\nN\r\nN\r\n1\r\nKeep your ratio!\r\n";

// A board with one user of known outcome at its end.
std::string make_board(int64_t records, uint64_t seed) {
  mkusers::UserList list = mkusers::random_board(records - 1, seed, 20);
  list.users.push_back(
      {.name = "LAST OF ALL", .level = 20, .uploads = 1, .downloads = 9, .name_len = {}});
  return mkusers::build_user_file(list);
}

void expect_whole_run(const TempBoard& board, const std::string& before) {
  const std::string after = *board.read("SFUSERS.DAT");
  EXPECT_EQ("", level_invariant_violation(before, after, 20, 30, 15));
  EXPECT_EQ(15, after[after.size() - kRecord + 114]) << "the scan stopped early";
  const std::string bulletin = board.read("VORDALE.BBS").value_or("");
  EXPECT_TRUE(bulletin.ends_with("\x05\x10\r\n")) << "the bulletin is not whole";
  EXPECT_NE(std::string::npos,
            bulletin.find("LAST OF ALL has been degraded to level 15"));
}

TEST(FailingOutput, ReaderGoneStillCompletesTheRun) {
  struct Case {
    const char* what;
    int64_t records;
    size_t reader_takes;  // bytes read before the reader goes away
  };
  const Case cases[] = {
      // Like `vordale 20 30 15 5 | head -c1`, with far more output than a pipe holds.
      {"reader gone after one byte", 40000, 1},
      {"no reader at all", 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    const std::string before = make_board(c.records, 3);
    board.write("VORDALE.CFG", kConfig);
    board.write("SFUSERS.DAT", before);
    RunOptions options;
    options.stdout_close_after = c.reader_takes;
    const RunResult r = run_vordale(board.dir(), {"20", "30", "15", "5"}, options);
    EXPECT_EQ(5, r.status);
    EXPECT_EQ(std::string(" ").substr(0, c.reader_takes), r.out);
    expect_whole_run(board, before);
  }
}

// Records of `partial` are each as in `original` or as in `expected`, never
// anything else: a kill leaves only whole decisions. Records as a property how many
// were changed, under `name`.
void expect_only_whole_decisions(const std::string& name, const std::string& original,
                                 const std::string& expected, const std::string& partial,
                                 const std::string& when) {
  ASSERT_EQ(original.size(), partial.size());
  int64_t changed = 0;
  for (size_t at = 0; at < partial.size(); at += kRecord) {
    const std::string_view now(partial.data() + at, kRecord);
    const bool as_before = now == std::string_view(original.data() + at, kRecord);
    const bool as_decided = now == std::string_view(expected.data() + at, kRecord);
    ASSERT_TRUE(as_before || as_decided)
        << "record " << at / kRecord + 1 << " after a kill " << when;
    changed += as_before ? 0 : 1;
  }
  ::testing::Test::RecordProperty(name, std::to_string(changed));
}

// Killed at random moments, a run leaves every record either as it was or with only
// the level the whole run gives it; a second run then finishes the job. One kill is
// sure to land in the scan: the run held there by its full output pipe.
TEST(KilledRun, LeavesOnlyWholeDecisionsAndResumes) {
  constexpr int64_t kRecords = 200000;
  const std::string original = make_board(kRecords, 11);
  const std::vector<std::string> args = {"20", "30", "15", "5"};
  RunOptions quiet;
  quiet.stdout_path = "/dev/null";

  TempBoard reference;
  reference.write("VORDALE.CFG", kConfig);
  reference.write("SFUSERS.DAT", original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, run_vordale(reference.dir(), args, quiet).status);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string expected = *reference.read("SFUSERS.DAT");
  ASSERT_NE(original, expected);

  {
    TempBoard board;
    board.write("VORDALE.CFG", kConfig);
    board.write("SFUSERS.DAT", original);
    RunningVordale run(board.dir(), args, {.pipe_capacity = 4096});
    ASSERT_TRUE(run.wait_until_stalled());
    run.send_signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run.finish().status);
    expect_only_whole_decisions("changed_before_kill_in_scan", original, expected,
                                *board.read("SFUSERS.DAT"), "in the scan");
    ASSERT_EQ(0, run_vordale(board.dir(), args, quiet).status);
    EXPECT_TRUE(expected == *board.read("SFUSERS.DAT"))
        << "the second run did not finish";
  }

  // The rest spread over the run's time; any may land after the end.
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<int64_t> moment(0, took.count());
  for (int attempt = 0; attempt < 6; ++attempt) {
    TempBoard board;
    board.write("VORDALE.CFG", kConfig);
    board.write("SFUSERS.DAT", original);
    RunOptions options = quiet;
    options.kill_after = std::chrono::microseconds(moment(random));
    run_vordale(board.dir(), args, options);
    expect_only_whole_decisions(
        "changed_before_kill_" + std::to_string(attempt), original, expected,
        *board.read("SFUSERS.DAT"),
        "at " + std::to_string(options.kill_after->count()) + " us");

    ASSERT_EQ(0, run_vordale(board.dir(), args, quiet).status);
    EXPECT_TRUE(expected == *board.read("SFUSERS.DAT"))
        << "the second run did not finish";
  }
}

}  // namespace
}  // namespace vordale::testing
