// The run against an in-memory host, for the faults a real disk seldom shows on
// demand: a level write that fails, a read that fails half way, a failing output.
#include "run/run.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/dos_text.h"
#include "tools/mkusers/user_list.h"

namespace vordale {
namespace {

struct MemoryBoard {
  std::map<std::string, std::string> files;
  std::set<int64_t> failing_write_offsets;
  int64_t failing_read_from = -1;  // reads at or after this offset fail
};

class MemoryUserFile final : public UserFileHandle {
 public:
  MemoryUserFile(MemoryBoard& board, std::string& bytes) : board_(board), bytes_(bytes) {}
  int64_t read_at(int64_t offset, std::span<uint8_t> buffer) override {
    if (board_.failing_read_from >= 0 && offset >= board_.failing_read_from) {
      return -1;
    }
    if (offset >= static_cast<int64_t>(bytes_.size())) {
      return 0;
    }
    // Deliver in small pieces, as a host may.
    const size_t n = std::min<size_t>(
        {buffer.size(), bytes_.size() - static_cast<size_t>(offset), 1000});
    std::copy_n(bytes_.begin() + offset, n, buffer.begin());
    return static_cast<int64_t>(n);
  }
  bool write_at(int64_t offset, std::span<const uint8_t> data) override {
    if (board_.failing_write_offsets.contains(offset)) {
      return false;
    }
    std::copy(data.begin(), data.end(), bytes_.begin() + offset);
    return true;
  }
  int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
  LockResult lock_for_run(const std::function<void()>&) override {
    return LockResult::kLocked;
  }
  bool still_named_by(const std::string&) override { return true; }

 private:
  MemoryBoard& board_;
  std::string& bytes_;
};

class MemoryReplacement final : public ReplacementFile {
 public:
  explicit MemoryReplacement(std::string& target) : target_(target) {}
  bool write(std::string_view bytes) override {
    bytes_.append(bytes);
    return true;
  }
  bool commit() override {
    target_ = bytes_;
    return true;
  }

 private:
  std::string& target_;
  std::string bytes_;
};

class MemoryFiles final : public FileSystem {
 public:
  explicit MemoryFiles(MemoryBoard& board) : board_(board) {}
  std::optional<std::string> read_text_file(const std::string& path,
                                            std::optional<size_t>) override {
    const auto it = board_.files.find(path);
    return it == board_.files.end() ? std::nullopt : std::optional(it->second);
  }
  bool can_open_for_reading(const std::string& path) override {
    return board_.files.contains(path);
  }
  std::unique_ptr<UserFileHandle> open_user_file(const std::string& path, bool) override {
    return std::make_unique<MemoryUserFile>(board_, board_.files.at(path));
  }
  bool may_write(const std::string&) override { return true; }
  std::string full_path(const std::string& path) override { return "/board/" + path; }
  std::unique_ptr<ReplacementFile> replace_file(const std::string& path) override {
    return std::make_unique<MemoryReplacement>(board_.files[path]);
  }

 private:
  MemoryBoard& board_;
};

class MemoryOut final : public TextOutput {
 public:
  explicit MemoryOut(bool fail) : fail_(fail) {}
  void write(std::string_view text) override {
    if (!fail_) {
      append_dos_text(text_, text);
    }
  }
  bool flush() override { return !fail_; }
  std::string text_;

 private:
  bool fail_;
};

struct Outcome {
  ExitStatus status;
  std::string out;
};

Outcome run_on(MemoryBoard& board, std::vector<std::string> args,
               bool failing_out = false) {
  MemoryFiles files(board);
  MemoryOut out(failing_out);
  NullConsole console;
  NoInterrupts interrupts;
  Host host{.files = files, .out = out, .console = console, .interrupts = interrupts};
  const ExitStatus status = run(args, host);
  return {status, out.text_};
}

MemoryBoard sample_board() {
  MemoryBoard board;
  board.files["VORDALE.CFG"] = "\nN\nY\nN\nN\n0\n";
  const auto parsed = mkusers::parse_user_list(
      "FIRST | 20 | 10 | 30\n"  // within: up to 30
      "SECOND | 20 | 2 | 15\n"  // above: down to 15
      "OTHER | 10 | 0 | 0\n"
      "THIRD | 20 | 0 | 7\n");  // above: down to 15
  board.files["SFUSERS.DAT"] = mkusers::build_user_file(*parsed.list);
  return board;
}

const std::string kHead =
    " SFUSERS.DAT File Found!\r\n"
    "         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< \r\n\r\n";

TEST(Run, StoresTitleBlankLineAndResultsInTheBulletinInOrder) {
  MemoryBoard board = sample_board();
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompleted, o.status);
  const std::string& bbs = board.files["VORDALE.BBS"];
  const std::string results =
      "                      FIRST has been upgraded to level 30\r\n"
      "                     SECOND has been degraded to level 15\r\n"
      "                      THIRD has been degraded to level 15\r\n";
  EXPECT_EQ(kHead + results, o.out);
  const std::string middle =
      "              \r\n"
      "         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< \r\n"
      "              \r\n" +
      results + "              \r\n\x05\x10\r\n";
  ASSERT_GE(bbs.size(), middle.size());
  EXPECT_EQ(middle, bbs.substr(bbs.size() - middle.size()));
}

TEST(Run, AFailedLevelWriteIsReportedAndNeverClaimed) {
  MemoryBoard board = sample_board();
  const std::string before = board.files["SFUSERS.DAT"];
  board.failing_write_offsets.insert(315 + 114);  // record 2's level
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  EXPECT_EQ(kHead +
                "                      FIRST has been upgraded to level 30\r\n"
                " ERROR: LEVEL OF SECOND (RECORD 2) COULD NOT BE WRITTEN!\r\n"
                "                      THIRD has been degraded to level 15\r\n",
            o.out);
  const std::string& after = board.files["SFUSERS.DAT"];
  EXPECT_EQ(before.substr(315, 315), after.substr(315, 315));  // record 2 untouched
  EXPECT_EQ(30, after[114]);
  EXPECT_EQ(15, after[3 * 315 + 114]);  // the scan went on past the failure
  const std::string& bbs = board.files["VORDALE.BBS"];
  EXPECT_EQ(std::string::npos, bbs.find("SECOND"));
  EXPECT_NE(std::string::npos, bbs.find("THIRD has been degraded"));
}

TEST(Run, AReadThatFailsHalfWayIsReported) {
  MemoryBoard board = sample_board();
  board.failing_read_from = 2000;  // inside record 7 of a longer board
  const auto parsed =
      mkusers::parse_user_list(std::string(10, '\n') +
                               "A | 20 | 1 | 1\nB | 20 | 1 | 1\nC | 20 | 1 | 1\n"
                               "D | 20 | 1 | 1\nE | 20 | 1 | 1\nF | 20 | 1 | 1\n"
                               "G | 20 | 1 | 1\nH | 20 | 1 | 1\n");
  board.files["SFUSERS.DAT"] = mkusers::build_user_file(*parsed.list);
  const Outcome o = run_on(board, {"20", "30", "15", "5"});
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  // Records 1 and 2 came in the first reads (1000 bytes each); 3 to 6 before 2000.
  EXPECT_NE(std::string::npos, o.out.find("F has been upgraded"));
  EXPECT_EQ(std::string::npos, o.out.find("G has been"));
  EXPECT_NE(std::string::npos,
            o.out.find(" ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\r\n"));
}

TEST(Run, AFailingOutputStillCompletesTheRun) {
  MemoryBoard board = sample_board();
  const Outcome o = run_on(board, {"20", "30", "15", "5"}, /*failing_out=*/true);
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, o.status);
  EXPECT_EQ(15, board.files["SFUSERS.DAT"][3 * 315 + 114]);
  EXPECT_NE(std::string::npos,
            board.files["VORDALE.BBS"].find("THIRD has been degraded"));
}

}  // namespace
}  // namespace vordale
