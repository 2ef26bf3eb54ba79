// The nightly job's POSIX host where only the kernel shows what happens: the backup
// made while the account swaps its name between nothing, a link to root's file and a
// FIFO, and the log and lock opened only when they are regular files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "open_watch.h"
#include "platform/posix_nightly_host.h"

namespace vordale::nightly {
namespace {

namespace fs = std::filesystem;
using vordale::testing::OpenWatch;
using vordale::testing::read_bytes;
using vordale::testing::running_as_root;
using vordale::testing::TempBoard;

constexpr uid_t kAccount = 4242;

void own(const fs::path& path, uid_t uid) {
  ASSERT_EQ(0, ::lchown(path.c_str(), uid, uid)) << path;
}

// As root, in a directory of the account's, the account keeps making and removing
// the backup's first name as a link to root's file and as a FIFO while root backs
// up: whatever the name holds when root comes, root's file and the FIFO are never
// opened, and every backup made is a regular file of the account's.
TEST(NightlyRace, ABackupNameSwappedWithALinkOrAFifoNeverOpensEither) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act for the account";
  }
  TempBoard board;
  TempBoard elsewhere;
  elsewhere.write("root-file", "root's\n");
  ASSERT_EQ(0, ::mkfifo(elsewhere.path("fifo").c_str(), 0666));
  own(board.dir(), kAccount);
  board.write("SFUSERS.DAT", std::string(315, 'u'));
  own(board.path("SFUSERS.DAT"), kAccount);
  OpenWatch root_file(elsewhere.path("root-file"));
  OpenWatch fifo(elsewhere.path("fifo"));
  ASSERT_TRUE(root_file.ready() && fifo.ready());
  const std::string slot = board.path("SLOT").string();
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (::setresgid(kAccount, kAccount, kAccount) != 0 ||
        ::setresuid(kAccount, kAccount, kAccount) != 0) {
      ::_exit(1);
    }
    const std::string root_file_path = elsewhere.path("root-file").string();
    const std::string fifo_path = elsewhere.path("fifo").string();
    // Each step may meet the name taken or gone: the swap only has to go on.
    for (;;) {
      [[maybe_unused]] int ignored = ::symlink(root_file_path.c_str(), slot.c_str());
      ::unlink(slot.c_str());
      ignored = ::symlink(fifo_path.c_str(), slot.c_str());
      ::unlink(slot.c_str());
      ::mkfifo(slot.c_str(), 0666);
      ::unlink(slot.c_str());
    }
  }
  PosixNightlyHost host;
  const std::string users = board.path("SFUSERS.DAT").string();
  int first_name = 0;
  int next_name = 0;
  std::string wrong;
  // Until the swap was met both ways often enough, however slow the machine; the
  // bound only ends a swapper that never runs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int made = 0;
  while ((first_name < 100 || next_name < 100) &&
         std::chrono::steady_clock::now() < end) {
    ++made;
    const std::string next = "NEXT-" + std::to_string(made);
    const Backup backup = host.back_up(
        users, std::nullopt, [&](int n) { return n == 1 ? std::string("SLOT") : next; });
    if (backup.outcome != Backup::Outcome::kMade) {
      wrong += backup.failure.what() + ": " + backup.failure.reason() + "\n";
      continue;
    }
    if (backup.name.ends_with("SLOT")) {
      ++first_name;  // the name was free: the swapper may already have removed it
    } else {
      ++next_name;
      struct stat st {};
      const fs::path path = board.path(next);
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_uid != kAccount || read_bytes(path) != std::string(315, 'u')) {
        wrong += next + " is not the account's regular copy\n";
      }
      fs::remove(path);
    }
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ("", wrong);
  EXPECT_LT(50, first_name);
  EXPECT_LT(50, next_name);
  EXPECT_EQ(0, root_file.opens());
  EXPECT_EQ(0, fifo.opens());
  EXPECT_EQ("root's\n", read_bytes(elsewhere.path("root-file")));
}

// The log's name holding a FIFO, a link or a directory: refused at once, nothing
// opened; missing: made as a regular file.
TEST(NightlyFiles, TheLogIsOpenedOnlyWhenRegularAndMadeWhenMissing) {
  TempBoard board;
  TempBoard elsewhere;
  ASSERT_EQ(0, ::mkfifo(elsewhere.path("fifo").c_str(), 0666));
  elsewhere.write("file", "someone's\n");
  ASSERT_EQ(0, ::mkfifo(board.path("fifo.log").c_str(), 0666));
  fs::create_symlink(elsewhere.path("file"), board.path("link.log"));
  fs::create_directory(board.path("dir.log"));
  OpenWatch fifo(board.path("fifo.log"));
  OpenWatch file(elsewhere.path("file"));
  ASSERT_TRUE(fifo.ready() && file.ready());
  PosixNightlyHost host;
  ASSERT_TRUE(host.enter_board(board.dir().string()).ok());
  ASSERT_TRUE(host.find_log_directory(".").ok());
  for (const char* name : {"fifo.log", "link.log", "dir.log"}) {
    EXPECT_FALSE(host.open_job_file(name).ok()) << name;
  }
  EXPECT_EQ(0, fifo.opens());
  EXPECT_EQ(0, file.opens());
  Result<std::unique_ptr<JobFile>> made = host.open_job_file("new.log");
  ASSERT_TRUE(made.ok()) << made.status().reason();
  ASSERT_TRUE((*made)->append("line\r\n").ok());
  EXPECT_EQ("line\r\n", read_bytes(board.path("new.log")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(board.path("new.log"))));
}

}  // namespace
}  // namespace vordale::nightly
