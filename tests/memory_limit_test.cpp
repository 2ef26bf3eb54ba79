// The built program under a cap on its memory (RLIMIT_AS), with inputs far larger
// than the cap: text files are read no further than they are used and keep of a line
// only what can matter, and a host that runs out of memory never crashes the run.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_runner.h"
#include "child_process.h"
#include "gtest/gtest.h"
#include "userfile/users.h"

namespace vordale::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct CappedRun {
  int status = -1;
  std::string out;
  long peak_kib = 0;  // the run's peak resident size
};

// Runs the program in `dir` with its address space capped at `cap_bytes`, standard
// output to a file, in a session of its own.
CappedRun run_capped(const TempBoard& board, const std::vector<std::string>& args,
                     uint64_t cap_bytes) {
  std::vector<std::string> argv = {VORDALE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const int out = ::open(board.path("stdout.txt").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const ChildEnd end = run_child(
      argv, {.cwd = board.dir(), .stdout_fd = out, .limits = {{RLIMIT_AS, cap_bytes}}});
  ::close(out);
  CappedRun run;
  run.status = end.status;
  run.peak_kib = end.peak_kib;
  run.out = board.read("stdout.txt").value_or("");
  return run;
}

// A file of `size` bytes that holds `head` and then a hole (NUL bytes).
void write_sparse(const TempBoard& board, const std::string& name,
                  const std::string& head, int64_t size) {
  board.write(name, head);
  ASSERT_EQ(0, ::truncate(board.path(name).c_str(), size));
}

void write_repeated(const TempBoard& board, const std::string& name,
                    const std::string& head, char fill, int64_t count,
                    const std::string& tail) {
  board.write(name, head);
  const int fd = ::open(board.path(name).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string chunk(size_t{1} << 20, fill);
  for (int64_t left = count; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, int64_t(chunk.size())));
    ASSERT_EQ(ssize_t(n), ::write(fd, chunk.data(), n));
    left -= int64_t(n);
  }
  ASSERT_EQ(ssize_t(tail.size()), ::write(fd, tail.data(), tail.size()));
  ::close(fd);
}

// Records of level 20 with no transfers: every one goes down to level 15.
std::string level_20_users(int64_t count) {
  std::string record(kRecordSize, '\0');
  record[0] = 3;
  record.replace(1, 3, "BOB");
  record[kLevelOffset] = 20;
  std::string bytes;
  bytes.reserve(size_t(count) * kRecordSize);
  for (int64_t i = 0; i < count; ++i) {
    bytes += record;
  }
  return bytes;
}

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kCap = 256 * kMiB;

class UnderAMemoryCap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) {
      GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
    }
    if (!native_program()) {
      GTEST_SKIP() << kLinuxProgramOnly;
    }
  }
};

TEST_F(UnderAMemoryCap, HugeTextFilesCostNoMemory) {
  TempBoard huge;
  TempBoard small;
  const std::string head = "\nY\nY\nN\nD\n1\n";
  const std::string footer(69, 'A');
  // A footer line of a gibibyte, and an exemption list of 2 GiB that is one line of
  // NUL bytes after its first name.
  write_repeated(huge, "VORDALE.CFG", head, 'A', int64_t{1} << 30, "\n");
  write_sparse(huge, "EXEMPT.TXT", "BOB\n", int64_t{2} << 30);
  small.write("VORDALE.CFG", head + footer + "\n");
  small.write("EXEMPT.TXT", "BOB\n\n");
  for (const TempBoard* board : {&huge, &small}) {
    board->write("SFUSERS.DAT",
                 level_20_users(3) + level_20_users(1).replace(1, 3, "ANN"));
  }
  const CappedRun big = run_capped(huge, {"20", "30", "15", "5"}, kCap);
  const CappedRun plain = run_capped(small, {"20", "30", "15", "5"}, kCap);
  EXPECT_EQ(0, big.status);
  EXPECT_EQ(plain.out, big.out) << first_difference(plain.out, big.out);
  EXPECT_EQ(small.read("VORDALE.BBS"), huge.read("VORDALE.BBS"));
  EXPECT_EQ(small.read("SFUSERS.DAT"), huge.read("SFUSERS.DAT"));
  EXPECT_LT(big.peak_kib, 64 * 1024) << "peak resident size in KiB";
}

TEST_F(UnderAMemoryCap, ARunOutOfMemoryBeforeTheScanWritesNothing) {
  TempBoard board;
  board.write("VORDALE.CFG", "\nY\nY\nN\nD\n0\n");
  // Ten million different names: more than the cap holds.
  std::string names;
  names.reserve(size_t{90} << 20);
  for (int i = 0; i < 10'000'000; ++i) {
    names += 'U';
    names += std::to_string(i);
    names += '\n';
  }
  board.write("EXEMPT.TXT", names);
  const std::string users = level_20_users(4);
  board.write("SFUSERS.DAT", users);
  const CappedRun run = run_capped(board, {"20", "30", "15", "5"}, kCap);
  EXPECT_EQ(5, run.status);
  EXPECT_NE(std::string::npos, run.out.find(" ERROR: NOT ENOUGH MEMORY!\r\n"))
      << readable(run.out);
  EXPECT_EQ(users, board.read("SFUSERS.DAT"));
  EXPECT_FALSE(board.read("VORDALE.BBS").has_value());
  EXPECT_FALSE(board.read("VORDALE.UND").has_value());
}

TEST_F(UnderAMemoryCap, AnyNumberOfResultLinesFitsTheSameMemory) {
  TempBoard board;
  board.write("VORDALE.CFG", "\nN\nY\nN\nD\n0\n");
  board.write("VORDALE.BBS", "yesterday\r\n");
  // A million result lines, far more than the cap could hold: the bulletin goes
  // into its file as the scan goes, so the run holds no more for them. A listing
  // first (it changes nothing), then the run that degrades every user.
  constexpr int64_t kUsers = 1'000'000;
  board.write("SFUSERS.DAT", level_20_users(kUsers));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } modes[] = {
      {{"20", "20", "20", "5"}, "BOB is currently at level 20\r\n"},
      {{"20", "30", "15", "5"}, "BOB has been degraded to level 15\r\n"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.line);
    const CappedRun run = run_capped(board, mode.args, 40 * kMiB);
    ASSERT_EQ(0, run.status) << readable(run.out.substr(run.out.size() - 200));
    EXPECT_EQ(size_t(kUsers), occurrences(run.out, mode.line));
    const std::string bulletin = board.read("VORDALE.BBS").value_or("");
    EXPECT_EQ(size_t(kUsers), occurrences(bulletin, mode.line));
    EXPECT_TRUE(bulletin.ends_with("\x05\x10\r\n"));
    EXPECT_LE(run.peak_kib, 8 * 1024) << "peak resident size in KiB";
  }
  {
    const std::string users = board.read("SFUSERS.DAT").value();
    for (int64_t i = 0; i < kUsers; i += 997) {
      ASSERT_EQ(15, users[size_t(i) * kRecordSize + kLevelOffset]) << "record " << i + 1;
    }
  }

  // The undo of those 600,000 changes holds as little memory as the run did (the
  // test's own copies of the files gone first: a child counts what it was forked
  // with).
  const CappedRun undo = run_capped(board, {"--undo"}, 40 * kMiB);
  EXPECT_EQ(0, undo.status) << readable(undo.out.substr(undo.out.size() - 300));
  EXPECT_TRUE(level_20_users(kUsers) == board.read("SFUSERS.DAT"));
  EXPECT_LE(undo.peak_kib, 8 * 1024) << "the undo's peak resident size in KiB";
}

}  // namespace
}  // namespace vordale::testing
