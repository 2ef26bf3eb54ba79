// The program as a sysop's machine runs it, for what only a real kernel shows:
// started by cron with descriptors closed, its user file renamed away while it runs,
// two runs at once and the lock between them, a run stopped by a signal or killed,
// odd files in place of the inputs, a full disk. A run is held at a known point by
// its full output pipe (RunningVordale::wait_until_stalled): the whole first block of
// records is read by then, and only about the first thousand records are judged.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board_runner.h"
#include "child_process.h"
#include "claimed_changes.h"
#include "gtest/gtest.h"
#include "invariant.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRecord = 315;
constexpr size_t kLevel = 114;
constexpr size_t kStallPipe = 4096;
const std::string kConfig = "\r\nN\r\nY\r\nN\r\nN\r\n1\r\nKeep your ratio!\r\n";
const std::vector<std::string> kArgs = {"20", "30", "15", "5"};

// `count` users at level 20, named "USER n" after their record number; every one
// over the ratio (1 upload, 9 downloads), so every one is degraded and written.
std::string degrading_board(int count) {
  mkusers::UserList list;
  for (int n = 1; n <= count; ++n) {
    list.users.push_back({.name = "USER " + std::to_string(n),
                          .level = 20,
                          .uploads = 1,
                          .downloads = 9,
                          .name_len = {}});
  }
  return mkusers::build_user_file(list);
}

int16_t level_of(const std::string& file, size_t record_number) {
  const size_t at = (record_number - 1) * kRecord + kLevel;
  return static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint8_t>(file[at]) | (static_cast<uint8_t>(file[at + 1]) << 8)));
}

// The log names exactly the changes that reached the file: every record whose level
// changed has its line, and no line claims a change the file does not hold.
void expect_log_matches_file(const std::string& out, const std::string& before,
                             const std::string& after) {
  std::map<std::string, int> claims = claimed_changes(out);
  const size_t records = std::min(before.size(), after.size()) / kRecord;
  for (size_t n = 1; n <= records; ++n) {
    const std::string name = "USER " + std::to_string(n);
    const auto claim = claims.find(name);
    if (level_of(before, n) != level_of(after, n)) {
      ASSERT_NE(claims.end(), claim) << "record " << n << " changed without a line";
      EXPECT_EQ(claim->second, level_of(after, n)) << "record " << n;
      claims.erase(claim);
    } else {
      EXPECT_EQ(claims.end(), claim) << "record " << n << " is claimed but unchanged";
    }
  }
  EXPECT_TRUE(claims.empty()) << claims.size() << " lines claim records the file lacks";
}

struct Board {
  TempBoard dir;
  std::string user_file;
  explicit Board(const std::string& users, const std::string& config = kConfig)
      : user_file(users) {
    dir.write("VORDALE.CFG", config);
    dir.write("SFUSERS.DAT", users);
  }
  fs::path users() const { return dir.path("SFUSERS.DAT"); }
  std::string now() const { return *dir.read("SFUSERS.DAT"); }
};

// What a quiet run gives on a copy of the same files.
RunResult reference_run(const Board& board, const std::vector<std::string>& args,
                        std::string* user_file_after = nullptr) {
  Board copy(board.user_file, *board.dir.read("VORDALE.CFG"));
  const RunResult r = run_vordale(copy.dir.dir(), args);
  if (user_file_after != nullptr) {
    *user_file_after = copy.now();
  }
  return r;
}

// The program started in the background on `dir` with standard output on `out_fd`,
// for the runs whose surroundings are made here.
pid_t start_program(const fs::path& dir, const std::vector<std::string>& args,
                    int out_fd) {
  std::vector<std::string> argv = program_command();
  argv.insert(argv.end(), args.begin(), args.end());
  return start_child(argv, {.cwd = dir, .stdout_fd = out_fd});
}

// The exit status of a run started so, or 128 + the signal that ended it.
int wait_for_end(pid_t pid) {
  return wait_for_child(pid).status;
}

// Everything that comes through `fd` until its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// True while process `pid` sleeps in a call that waits for a descriptor to be ready
// (poll, select): where a run waits for room in an output that was full.
bool waits_for_a_descriptor(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  for (const long waiting : {
#ifdef SYS_poll
           static_cast<long>(SYS_poll),
#endif
#ifdef SYS_select
           static_cast<long>(SYS_select),
#endif
           static_cast<long>(SYS_ppoll), static_cast<long>(SYS_pselect6)}) {
    if (number == waiting) {
      return true;
    }
  }
  return false;
}

// Kills process `pid` as soon as `ready()` holds. False when the run ended by itself
// first (or hung).
bool kill_when(pid_t pid, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return false;
    }
    if (ready()) {
      ::kill(pid, SIGKILL);
      wait_for_end(pid);
      return true;
    }
  }
  ::kill(pid, SIGKILL);
  wait_for_end(pid);
  return false;
}

TEST(StartedByCron, ClosedDescriptorsNeverReachTheUserFile) {
  if (!native_program()) {
    GTEST_SKIP()
        << "wine's own loader takes the free descriptors before the program runs";
  }
  const std::vector<std::vector<int>> closed = {{1}, {0, 1}, {0, 1, 2}, {2}};
  Board board(degrading_board(3000));
  std::string expected_file;
  const RunResult quiet = reference_run(board, kArgs, &expected_file);
  for (const std::vector<int>& fds : closed) {
    SCOPED_TRACE("closed: " + std::to_string(fds.size()) + " descriptors from " +
                 std::to_string(fds.front()));
    Board b(board.user_file);
    RunningVordale run(b.dir.dir(), kArgs, {.closed_fds = fds});
    const RunResult r = run.finish();
    EXPECT_EQ(0, r.status) << "a closed standard output is no failure";
    EXPECT_TRUE(expected_file == b.now())
        << level_invariant_violation(board.user_file, b.now(), 20, 30, 15);
    const bool stdout_open = std::find(fds.begin(), fds.end(), 1) == fds.end();
    EXPECT_EQ(stdout_open ? quiet.out : "", r.out);
    EXPECT_TRUE(b.dir.read("VORDALE.BBS").value_or("").ends_with("\x05\x10\r\n"));
  }
}

// The name swapped or gone under a running run, on a real file system: the changes
// go to the file that is open and the run says the file was replaced or removed.
// (The board's rewrites and cuts during a run are the in-memory host's, at every
// call; what the real host meets of them, posix_host_test's.)
TEST(LiveBoard, AUserFileReplacedOrRemovedIsReported) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    Board board(degrading_board(3000));
    RunningVordale run(board.dir.dir(), kArgs, {.pipe_capacity = kStallPipe});
    ASSERT_TRUE(run.wait_until_stalled());
    fs::rename(board.users(), board.dir.path("SFUSERS.OLD"));
    if (replace) {
      board.dir.write("SFUSERS.DAT", board.user_file);
    }
    const RunResult r = run.finish();
    EXPECT_EQ(5, r.status);
    EXPECT_NE(
        std::string::npos,
        r.out.find(" WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE RUN!\r\n"));
    // The changes went to the file that was open.
    const std::string open_file = *board.dir.read("SFUSERS.OLD");
    expect_log_matches_file(r.out, board.user_file, open_file);
    EXPECT_EQ(15, level_of(open_file, 3000));
    if (replace) {
      EXPECT_TRUE(board.user_file == board.now()) << "the new file was touched";
    }
  }
}

// Each interrupting signal stops the run at a record boundary: the log names exactly
// the changes made, the rest is untouched and the old bulletin stays.
TEST(Interrupted, StopsAtARecordBoundaryAndTheLogNamesEveryChange) {
  if (!native_program()) {
    GTEST_SKIP() << "wine turns no signal into a console control event for a program "
                    "without a console (WindowsConsole types Ctrl-C in one)";
  }
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Board board(degrading_board(5000));
    board.dir.write("VORDALE.BBS", "yesterday\r\n");
    RunningVordale run(board.dir.dir(), kArgs, {.pipe_capacity = kStallPipe});
    ASSERT_TRUE(run.wait_until_stalled());
    run.send_signal(signal_number);
    const RunResult r = run.finish();
    EXPECT_EQ(6, r.status);
    const std::string after = board.now();
    EXPECT_EQ("", level_invariant_violation(board.user_file, after, 20, 30, 15));
    expect_log_matches_file(r.out, board.user_file, after);

    const size_t at = r.out.find(" INTERRUPTED AFTER RECORD ");
    ASSERT_NE(std::string::npos, at) << readable(r.out.substr(r.out.size() - 300));
    const int last = std::stoi(r.out.substr(at + 26));
    EXPECT_GT(last, 0);
    EXPECT_LT(last, 3328) << "the run went on long after the signal";
    EXPECT_NE(std::string::npos, r.out.find(": THE REST WAS NOT CHECKED!\r\n", at));
    for (size_t n = 1; n <= 5000; ++n) {
      ASSERT_EQ(n <= static_cast<size_t>(last) ? 15 : 20, level_of(after, n)) << n;
    }
    EXPECT_EQ("yesterday\r\n", board.dir.read("VORDALE.BBS"));
  }
}

TEST(Interrupted, ASecondSignalEndsTheRunAtOnce) {
  if (!native_program()) {
    GTEST_SKIP() << "wine turns no signal into a console control event for a program "
                    "without a console (WindowsConsole types Ctrl-C in one)";
  }
  Board board(degrading_board(5000));
  RunningVordale run(board.dir.dir(), kArgs, {.pipe_capacity = kStallPipe});
  ASSERT_TRUE(run.wait_until_stalled());
  run.send_signal(SIGTERM);
  ASSERT_TRUE(run.wait_until_delivered(SIGTERM)) << "signals of one kind do not queue";
  run.send_signal(SIGTERM);
  const RunResult r = run.finish();
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_EQ("", level_invariant_violation(board.user_file, board.now(), 20, 30, 15));
}

TEST(Interrupted, ASignalIgnoredAtStartStaysIgnored) {
  if (!native_program()) {
    GTEST_SKIP() << "wine turns no signal into a console control event for a program "
                    "without a console (WindowsConsole types Ctrl-C in one)";
  }
  Board board(degrading_board(3000));
  std::string expected_file;
  reference_run(board, kArgs, &expected_file);
  // As under nohup: the hang-up is ignored before the program starts.
  RunningVordale run(board.dir.dir(), kArgs,
                     {.pipe_capacity = kStallPipe, .ignored_signals = {SIGHUP}});
  ASSERT_TRUE(run.wait_until_stalled());
  run.send_signal(SIGHUP);
  const RunResult r = run.finish();
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(expected_file == board.now());
}

// Two runs started together: the one that has the lock holds it through its scan
// (stalled on its full output pipe, so the other surely meets it), the other waits,
// says so, and runs after it. The end is exactly the two runs one after the other.
TEST(OneRunAtATime, TwoRunsTogetherEndAsOneAfterTheOther) {
  mkusers::UserList list = mkusers::random_board(5000, 5, 20);
  for (size_t i = 0; i < list.users.size(); i += 7) {
    list.users[i].level = 15;
  }
  const std::string users = mkusers::build_user_file(list);
  const std::vector<std::string> a = kArgs;
  const std::vector<std::string> b = {"15", "16", "14", "5"};
  struct Case {
    const char* what;
    std::vector<std::string> first, second;
  };
  const Case cases[] = {{"same arguments", a, a},
                        {"different arguments", a, b},
                        {"different arguments, the other first", b, a}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board sequential(users);
    EXPECT_EQ(0, run_vordale(sequential.dir.dir(), c.first).status);
    EXPECT_EQ(0, run_vordale(sequential.dir.dir(), c.second).status);

    Board board(users);
    RunningVordale first(board.dir.dir(), c.first, {.pipe_capacity = kStallPipe});
    ASSERT_TRUE(first.wait_until_stalled());  // in its scan, the lock held
    RunningVordale second(board.dir.dir(), c.second);
    ASSERT_TRUE(
        second.read_until(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n"));
    const RunResult r1 = first.finish();
    const RunResult r2 = second.finish();
    EXPECT_EQ(0, r1.status);
    EXPECT_EQ(0, r2.status);
    const std::string end = board.now();
    EXPECT_TRUE(sequential.now() == end)
        << level_invariant_violation(sequential.now(), end, 0, 0, 0);
    EXPECT_EQ(std::string::npos, r1.out.find("WAITING"));
    if (c.first == c.second) {
      // The second finds nobody left at the level, so the two logs together claim
      // each change once, never twice.
      size_t changed = 0;
      for (size_t n = 1; n <= users.size() / kRecord; ++n) {
        changed += level_of(users, n) != level_of(end, n) ? 1 : 0;
      }
      EXPECT_EQ(changed,
                occurrences(r1.out, " has been ") + occurrences(r2.out, " has been "));
    }
  }
}

// Another run, as far as the lock goes: the run lock the hosts take, an
// open-file-description lock on one byte far past any record. The descriptor is
// closed (and the lock let go) with the object.
class HeldRunLock {
 public:
  explicit HeldRunLock(const fs::path& user_file)
      : fd_(::open(user_file.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kRunLockByte;
    lock.l_len = 1;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldRunLock() { release(); }
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  static constexpr off_t kRunLockByte = 0x7FFFFFFF00000000;
  int fd_;
  bool held_ = false;
};

TEST(OneRunAtATime, ARunWaitsForTheLockAndCanBeStoppedWhileItWaits) {
  if (!native_program()) {
    GTEST_SKIP()
        << "a lock held by a Linux process never meets the Windows program's LockFileEx";
  }
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupted while waiting" : "let go");
    Board board(degrading_board(100));
    HeldRunLock holder(board.users());
    ASSERT_TRUE(holder.held());
    RunningVordale run(board.dir.dir(), kArgs);
    ASSERT_TRUE(run.read_until(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n"));
    EXPECT_TRUE(board.user_file == board.now()) << "written without the lock";
    if (interrupt) {
      run.send_signal(SIGINT);
    } else {
      holder.release();
    }
    const RunResult r = run.finish();
    if (interrupt) {
      EXPECT_EQ(6, r.status);
      EXPECT_NE(std::string::npos,
                r.out.find(" INTERRUPTED AFTER RECORD 0: THE REST WAS NOT CHECKED!\r\n"));
      EXPECT_TRUE(board.user_file == board.now());
      EXPECT_FALSE(board.dir.read("VORDALE.BBS"));
    } else {
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(15, level_of(board.now(), 100));
    }
  }
}

TEST(OneRunAtATime, AListingTakesNoLock) {
  Board board(degrading_board(100));
  HeldRunLock holder(board.users());
  ASSERT_TRUE(holder.held());
  RunningVordale run(board.dir.dir(), {"20", "20", "20", "5"});
  const RunResult r = run.finish();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("WAITING"));
}

// A non-blocking output pipe that is full before the run starts: the run's first
// write meets EAGAIN, and the run waits for room (it does not count the output as
// failed, and loses nothing) until the reader comes.
TEST(Output, ANonBlockingPipeReadLateLosesNothing) {
  Board board(degrading_board(5000));
  const RunResult quiet = reference_run(board, kArgs);
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kStallPipe));
  ASSERT_GT(capacity, 0);
  ASSERT_EQ(0, ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK));
  const std::string filler(static_cast<size_t>(capacity), '#');
  ASSERT_EQ(capacity, ::write(fds[1], filler.data(), filler.size()));
  ASSERT_EQ(-1, ::write(fds[1], "#", 1));
  ASSERT_EQ(EAGAIN, errno) << "the pipe is full";

  const pid_t pid = start_program(board.dir.dir(), kArgs, fds[1]);
  ASSERT_GT(pid, 0);
  ::close(fds[1]);
  if (native_program()) {
    // Waiting for room with nothing of its own in the pipe: its write met EAGAIN.
    const auto until = std::chrono::steady_clock::now() + kHang;
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until) {
      waiting = waits_for_a_descriptor(pid);
    }
    EXPECT_TRUE(waiting) << "the run never waited for the full pipe";
    int queued = 0;
    ASSERT_EQ(0, ::ioctl(fds[0], FIONREAD, &queued));
    EXPECT_EQ(capacity, queued) << "the run wrote into a pipe that had no room";
  }
  std::string out = read_to_end(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(0, wait_for_end(pid));
  ASSERT_TRUE(out.starts_with(filler));
  out.erase(0, filler.size());
  EXPECT_TRUE(quiet.out == out) << first_difference(quiet.out, out);
}

// FIFOs and devices in place of the three input files: each run ends at once.
TEST(OddInputFiles, FifosAndDevicesAreNotFilesAndNeverBlock) {
  struct Case {
    const char* what;
    const char* name;  // the file replaced
    bool fifo;         // a FIFO; otherwise a symbolic link to the device
    const char* device;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"configuration a FIFO", "VORDALE.CFG", true, "", 2,
       " Configuration File NOT Found!"},
      {"configuration endless", "VORDALE.CFG", false, "/dev/zero", 2,
       " Configuration File NOT Found!"},
      {"configuration random", "VORDALE.CFG", false, "/dev/urandom", 2,
       " Configuration File NOT Found!"},
      {"exemption list a FIFO", "EXEMPT.TXT", true, "", 0, " EXEMPTION LIST: NOT FOUND!"},
      {"exemption list endless", "EXEMPT.TXT", false, "/dev/zero", 0,
       " EXEMPTION LIST: NOT FOUND!"},
      {"user file a FIFO", "SFUSERS.DAT", true, "", 3,
       " File Error or File Non-Existant!"},
      {"user file endless", "SFUSERS.DAT", false, "/dev/zero", 3,
       " File Error or File Non-Existant!"},
      {"user file a terminal device", "SFUSERS.DAT", false, "/dev/tty", 3,
       " File Error or File Non-Existant!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(degrading_board(10), "\r\nY\r\nY\r\nN\r\nN\r\n0\r\n");
    fs::remove(board.dir.path(c.name));
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(board.dir.path(c.name).c_str(), 0666));
    } else {
      fs::create_symlink(c.device, board.dir.path(c.name));
    }
    RunningVordale run(board.dir.dir(), kArgs);
    const RunResult r = run.finish();
    EXPECT_EQ(c.status, r.status) << readable(r.out);
    EXPECT_NE(std::string::npos, r.out.find(c.says));
  }
}

// Text files are read no further than they are used: the configuration to its ninth
// line, the exemption list to its Ctrl-Z. What follows here is 64 GiB of a sparse
// file, which a read to the end would take minutes and all memory to get through.
TEST(OddInputFiles, TextFilesAreReadNoFurtherThanUsed) {
  constexpr off_t kHuge = off_t{64} << 30;
  struct Case {
    const char* what;
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"configuration", "VORDALE.CFG",
       "\r\nY\r\nY\r\nN\r\nN\r\n3\r\nOne\r\nTwo\r\nThree\r\n"},
      {"exemption list", "EXEMPT.TXT", "USER 3\r\nUSER 5\r\n\x1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(degrading_board(10), "\r\nY\r\nY\r\nN\r\nN\r\n0\r\n");
    board.dir.write(c.name, c.text);
    ASSERT_EQ(0, ::truncate(board.dir.path(c.name).c_str(), kHuge));
    RunningVordale run(board.dir.dir(), kArgs);
    const RunResult r = run.finish();
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("USER 10 has been degraded"))
        << readable(r.out);
  }
}

// The bulletin is what callers read: replaced whole or not at all.
constexpr const char* kOldBulletin = "yesterday's bulletin\r\n";

bool no_new_file_left(const TempBoard& dir) {
  for (const auto& entry : fs::directory_iterator(dir.dir())) {
    if (entry.path().filename().string().starts_with(".VORDALE.BBS.")) {
      return false;
    }
  }
  return true;
}

TEST(Bulletin, AFullDiskLeavesTheOldBulletin) {
  if (!native_program()) {
    GTEST_SKIP()
        << "a file-size limit ends wine (SIGXFSZ) instead of failing the program's write";
  }
  Board board(degrading_board(2000));
  board.dir.write("VORDALE.BBS", kOldBulletin);
  // No room for the new bulletin (about 120 KB). A listing, since the limit holds
  // for the level writes too.
  RunningVordale run(board.dir.dir(), {"20", "20", "20", "5"},
                     {.file_size_limit = 64 << 10});
  const RunResult r = run.finish();
  EXPECT_EQ(5, r.status);
  EXPECT_TRUE(r.out.ends_with(" ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\r\n"));
  EXPECT_EQ(kOldBulletin, board.dir.read("VORDALE.BBS"));
  EXPECT_TRUE(no_new_file_left(board.dir));
}

// SIGKILL cannot be caught: wherever it lands, callers see one whole bulletin, and
// the next run takes away what the killed one left. Three kill points are sure of
// what they must find: in the scan (stalled on a full output pipe: the old
// bulletin), as the new file appears (either), and right after the new bulletin is
// renamed into place (the new one); the rest are spread over the run's time. The
// sure points need no large board; 50,000 users still give a bulletin of 3 MB.
TEST(Bulletin, AKillAtAnyMomentLeavesOneWholeBulletin) {
  const std::string users = degrading_board(native_program() ? 50000 : 20000);
  Board reference(users);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0,
            run_vordale(reference.dir.dir(), kArgs, {.stdout_path = "/dev/null"}).status);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string whole = *reference.dir.read("VORDALE.BBS");
  ASSERT_GT(whole.size(), 1u << 20);

  int old_seen = 0;
  int new_seen = 0;
  const auto seen = [&](const Board& board, const std::string& when) {
    const std::string now = board.dir.read("VORDALE.BBS").value_or("(none)");
    EXPECT_TRUE(now == kOldBulletin || now == whole)
        << "a piece of " << now.size() << " bytes after a kill " << when;
    (now == whole ? new_seen : old_seen)++;
    return now;
  };

  {
    Board board(users);
    board.dir.write("VORDALE.BBS", kOldBulletin);
    RunningVordale run(board.dir.dir(), kArgs, {.pipe_capacity = kStallPipe});
    ASSERT_TRUE(run.wait_until_stalled());
    run.send_signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run.finish().status);
    EXPECT_EQ(kOldBulletin, seen(board, "in the scan"));
  }
  const int quiet_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(quiet_out, 0);
  if (native_program()) {
    Board board(users);
    board.dir.write("VORDALE.BBS", kOldBulletin);
    const pid_t pid = start_program(board.dir.dir(), kArgs, quiet_out);
    const fs::path new_file =
        board.dir.path(".VORDALE.BBS." + std::to_string(pid) + ".new");
    kill_when(pid, [&] {
      struct stat st {};
      return ::lstat(new_file.c_str(), &st) == 0;
    });
    seen(board, "as the new bulletin was begun");
  }
  {
    Board board(users);
    board.dir.write("VORDALE.BBS", kOldBulletin);
    struct stat old {};
    ASSERT_EQ(0, ::lstat(board.dir.path("VORDALE.BBS").c_str(), &old));
    const pid_t pid = start_program(board.dir.dir(), kArgs, quiet_out);
    const fs::path bulletin = board.dir.path("VORDALE.BBS");
    kill_when(pid, [&] {
      struct stat st {};
      return ::lstat(bulletin.c_str(), &st) == 0 && st.st_ino != old.st_ino;
    });
    EXPECT_EQ(whole, seen(board, "right after the rename"));
  }
  ::close(quiet_out);

  for (int attempt = 0; attempt < 12; ++attempt) {
    Board board(users);
    board.dir.write("VORDALE.BBS", kOldBulletin);
    RunOptions options;
    options.stdout_path = "/dev/null";
    // From early in the scan to past the end of the run (the bulletin).
    options.kill_after = std::chrono::duration_cast<std::chrono::microseconds>(
        took * (5 + attempt * 10) / 100);
    run_vordale(board.dir.dir(), kArgs, options);
    seen(board, "at " + std::to_string(options.kill_after->count()) + " us");
    if (attempt == 11) {
      ASSERT_EQ(0, run_vordale(board.dir.dir(), {"20", "20", "20", "5"}).status);
      EXPECT_TRUE(no_new_file_left(board.dir));
    }
  }
  RecordProperty("old_bulletin_kept", old_seen);
  RecordProperty("new_bulletin_whole", new_seen);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

TEST(Bulletin, ALeftoverOfAKilledRunIsRemoved) {
  Board board(degrading_board(10));
  board.dir.write(".VORDALE.BBS.99999.new", "a killed run's piece");
  EXPECT_EQ(0, run_vordale(board.dir.dir(), kArgs).status);
  EXPECT_TRUE(no_new_file_left(board.dir));
}

TEST(Bulletin, KeepsTheModeAndOwnerOfTheOldOne) {
  if (!native_program()) {
    GTEST_SKIP() << "wine makes every file with the umask's mode and its own owner";
  }
  Board board(degrading_board(10));
  board.dir.write("VORDALE.BBS", kOldBulletin);
  const fs::path bulletin = board.dir.path("VORDALE.BBS");
  ASSERT_EQ(0, ::chmod(bulletin.c_str(), 0640));
  const bool root = running_as_root();
  if (root) {
    ASSERT_EQ(0, ::chown(bulletin.c_str(), 65534, 65534));
  }
  EXPECT_EQ(0, run_vordale(board.dir.dir(), kArgs).status);
  struct stat st {};
  ASSERT_EQ(0, ::lstat(bulletin.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  if (root) {
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
  }
  EXPECT_NE(kOldBulletin, board.dir.read("VORDALE.BBS"));
}

TEST(Bulletin, ALinkIsReplacedAndWhatItPointsToNeverWritten) {
  Board board(degrading_board(10));
  TempBoard elsewhere;
  elsewhere.write("passwd", "root:x:0:0\n");
  fs::create_symlink(elsewhere.path("passwd"), board.dir.path("VORDALE.BBS"));
  EXPECT_EQ(0, run_vordale(board.dir.dir(), kArgs).status);
  EXPECT_EQ("root:x:0:0\n", elsewhere.read("passwd"));
  EXPECT_FALSE(fs::is_symlink(board.dir.path("VORDALE.BBS")));
  EXPECT_TRUE(board.dir.read("VORDALE.BBS").value_or("").ends_with("\x05\x10\r\n"));
}

// Listings take no lock, so two of them write their bulletins at the same time.
TEST(Bulletin, TwoRunsAtOnceLeaveOneWholeBulletin) {
  Board board(degrading_board(100000));
  const std::vector<std::string> listing = {"20", "20", "20", "5"};
  ASSERT_EQ(0,
            run_vordale(board.dir.dir(), listing, {.stdout_path = "/dev/null"}).status);
  const std::string whole = *board.dir.read("VORDALE.BBS");
  for (int attempt = 0; attempt < 4; ++attempt) {
    board.dir.write("VORDALE.BBS", kOldBulletin);
    RunResult r1, r2;
    std::thread t1([&] {
      r1 = run_vordale(board.dir.dir(), listing, {.stdout_path = "/dev/null"});
    });
    std::thread t2([&] {
      r2 = run_vordale(board.dir.dir(), listing, {.stdout_path = "/dev/null"});
    });
    t1.join();
    t2.join();
    EXPECT_EQ(0, r1.status);
    EXPECT_EQ(0, r2.status);
    EXPECT_TRUE(whole == board.dir.read("VORDALE.BBS")) << "attempt " << attempt;
    EXPECT_TRUE(no_new_file_left(board.dir));
  }
}

}  // namespace
}  // namespace vordale::testing
