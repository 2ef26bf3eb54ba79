// Faults a sysop's night can bring, on large generated boards: the reader of the
// output going away, and the run killed at any moment.
#include <algorithm>
#include <chrono>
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

// Killed at random moments, a run leaves every record either as it was or with only
// the level the whole run gives it; a second run then finishes the job.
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

  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<int64_t> moment(0, took.count());
  int killed = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    TempBoard board;
    board.write("VORDALE.CFG", kConfig);
    board.write("SFUSERS.DAT", original);
    RunOptions options = quiet;
    options.kill_after = std::chrono::microseconds(moment(random));
    const RunResult r = run_vordale(board.dir(), args, options);
    killed += r.status == 128 + SIGKILL ? 1 : 0;

    const std::string partial = *board.read("SFUSERS.DAT");
    ASSERT_EQ(original.size(), partial.size());
    int64_t changed = 0;
    for (size_t at = 0; at < partial.size(); at += kRecord) {
      const std::string_view now(partial.data() + at, kRecord);
      const bool as_before = now == std::string_view(original.data() + at, kRecord);
      const bool as_decided = now == std::string_view(expected.data() + at, kRecord);
      ASSERT_TRUE(as_before || as_decided)
          << "record " << at / kRecord + 1 << " after a kill at "
          << options.kill_after->count() << " us";
      changed += as_before ? 0 : 1;
    }
    RecordProperty("changed_before_kill_" + std::to_string(attempt),
                   std::to_string(changed));

    ASSERT_EQ(0, run_vordale(board.dir(), args, quiet).status);
    EXPECT_TRUE(expected == *board.read("SFUSERS.DAT"))
        << "the second run did not finish";
  }
  EXPECT_GT(killed, 0) << "no run was killed before its end; the board is too small";
}

}  // namespace
}  // namespace vordale::testing
