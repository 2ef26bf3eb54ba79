// The POSIX host against the real kernel: what it opens and what it refuses, the
// run lock, the one-try calls, new files and their clean-up, descriptors 0-2, the
// signals and standard output into a pipe. What needs another account runs in a
// child process with a throwaway uid; files are simply chowned to that number.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "open_watch.h"
#include "platform/buffered_output.h"
#include "platform/new_file_name.h"
#include "platform/system_host.h"
#include "text/dos_text.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

// The number doubles as the gid in own() and in_child(). It must be neither 0 nor kOther, or the
// cases that tell owners apart would merge.
constexpr uid_t kAccount = 4242;  // the board's account
constexpr uid_t kOther = 4343;    // another account on the machine
// This and kNotRegular are compared whole with Status::reason(), so a change of wording in the
// host has to be made here too.
constexpr std::string_view kRefused = "link to a file of another owner, refused";
constexpr std::string_view kNotRegular = "not a regular file";

// Runs `body` in a child process, as `uid` (and the same gid, no other groups) when
// set; answers what the body answered ("" for all well), or how the child ended.
std::string in_child(std::optional<uid_t> uid, const std::function<std::string()>& body) {
  // The answer travels through a pipe because the child works on a copy of the memory: whatever
  // `body` changes through its references stays in the child. For the same reason the bodies
  // return a text instead of using EXPECT, whose failures would be noted only in the child.
  int fds[2];
  if (::pipe(fds) != 0) {
    return "pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The signals as a program started from a terminal has them, whatever the test
    // runner was started with (a background job ignores SIGINT and SIGQUIT).
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      ::signal(signal_number, SIG_DFL);
    }
    std::string said;
    // Groups and gid go first, since a process that has given up uid 0 may no longer change them.
    // The setres calls replace the real, effective and saved ids together, so the body cannot get
    // root back.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setresgid(*uid, *uid, *uid) != 0 ||
                ::setresuid(*uid, *uid, *uid) != 0)) {
      said = "could not become the account";
    } else {
      said = body();
    }
    // The child leaves by _exit, so neither exit handlers nor the destructors of objects copied
    // from the parent run here. A TempBoard on the parent's stack is therefore not destroyed a
    // second time by the child.
    [[maybe_unused]] ssize_t n = ::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char chunk[4096];
  ssize_t n = 0;
  // The pipe is emptied before waitpid, so a long answer cannot leave the child stuck in its write
  // while the parent waits for its end. The loop ends when the last copy of the write end is
  // closed, which is why the parent closed its own first; a process the body forks and leaves
  // running would hold this loop up.
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
    said.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gets its raw wait status added, for example 9 for SIGKILL. The
  // answer is then never empty, so a check against "" fails even when the child died before it
  // could write a word.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return said + " (the child ended with " + std::to_string(status) + ")";
  }
  return said;
}

// Works in `dir` until it goes, then back at the root.
class InDirectory {
 public:
  // The working directory belongs to the whole process, so two of these cannot be in force side by
  // side. Declare it after the TempBoard it enters: it is then destroyed first, and the process
  // has left the directory before the TempBoard goes.
  explicit InDirectory(const fs::path& dir) { ok_ = ::chdir(dir.c_str()) == 0; }
  ~InDirectory() { [[maybe_unused]] const int ignored = ::chdir("/"); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// lchown changes a link itself, where chown would follow it and give away the target. It also
// works on a link whose target does not exist. The ASSERT returns from this helper alone, so the
// caller goes on after a failure.
void own(const fs::path& path, uid_t uid) {
  ASSERT_EQ(0, ::lchown(path.c_str(), uid, uid)) << path;
}

// A new link belongs to the process that made it, here root, so its owner has to be set
// afterwards. That owner is what the host's rule about links looks at.
void plant_link(const fs::path& target, const fs::path& link, uid_t owner) {
  fs::create_symlink(target, link);
  own(link, owner);
}

// A failed read and the end of the file both end the loop, and what was read so far is returned.
// Callers therefore compare with the whole expected content, which a text cut short by an error
// does not match.
std::string read_all(InputFile& file) {
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    Result<size_t> n = file.read(chunk);
    if (!n.ok() || *n == 0) {
      return text;
    }
    text.append(chunk.data(), *n);
  }
}

// What the three opens made of a path: "ok:<content>" or the Status's reason.
struct Opened {
  // Each of the three holds the result of one kind of open, so a case can demand the same answer
  // from open_input and from both accesses of open_user_file.
  std::string input;
  std::string read_only;
  std::string read_write;
  std::string what;  // the first failure's WHAT
};

// Tries open_input, then open_user_file for reading and for read-write, without naming a required
// owner. Each handle is dropped before the function returns, so a later call starts with none of
// them open.
Opened open_three_ways(const std::string& path) {
  PosixFileSystem files;
  Opened o;
  // Hands back the reason for the field being filled and, on the first failure only, keeps the
  // path the Status names. Later failures leave `what` as it is.
  auto note = [&o](const Status& s) {
    if (o.what.empty()) {
      o.what = s.what();
    }
    return s.reason();
  };
  Result<std::unique_ptr<InputFile>> input = files.open_input(path);
  o.input = input.ok() ? "ok:" + read_all(**input) : note(input.status());
  for (const Access access : {Access::kReadOnly, Access::kReadWrite}) {
    Result<std::unique_ptr<UserFileHandle>> user =
        files.open_user_file(path, access, std::nullopt);
    std::string said;
    if (user.ok()) {
      // 64 bytes are enough for the longest decoy, "root's in a dir\n" with its 16 bytes. A failed
      // read counts as zero bytes and gives a bare "ok:", which no case expects.
      std::array<uint8_t, 64> bytes{};
      Result<size_t> n = (*user)->read_at(0, bytes);
      said = "ok:" +
             std::string(reinterpret_cast<const char*>(bytes.data()), n.ok() ? *n : 0);
    } else {
      said = note(user.status());
    }
    (access == Access::kReadOnly ? o.read_only : o.read_write) = said;
  }
  return o;
}

// A board directory that belongs to the account, with decoys elsewhere: a file of
// root's, one of another account's, one of the account's own, a FIFO.
struct Planted {
  // Two directories, so that links in the account's directory lead out of it into one that stays
  // with root.
  TempBoard board;
  TempBoard elsewhere;
  // Giving files to other uids takes root, so the tests check running_as_root() and skip before
  // they build one of these.
  Planted() {
    own(board.dir(), kAccount);
    elsewhere.write("root-file", "root's\n");
    elsewhere.write("other-file", "other's\n");
    elsewhere.write("own-file", "own\n");
    own(elsewhere.path("other-file"), kOther);
    own(elsewhere.path("own-file"), kAccount);
    ::mkfifo(elsewhere.path("fifo").c_str(), 0666);
    own(elsewhere.path("fifo"), kAccount);
    fs::create_directory(elsewhere.path("root-dir"));
    elsewhere.write("root-dir/F", "root's in a dir\n");
    fs::create_directory(elsewhere.path("own-dir"));
    own(elsewhere.path("own-dir"), kAccount);
    // Written as root and given away on the next line. Without that, the file would belong to root
    // and the case that expects the account's directory link to be followed would be refused.
    elsewhere.write("own-dir/F", "own in a dir\n");
    own(elsewhere.path("own-dir/F"), kAccount);
  }
};

// Each case starts from a fresh Planted and is opened six times: three ways from inside the board
// directory and three ways by the full path. All six must agree, and afterwards the FIFO's watch
// and the content and time of root's file show that nothing was touched on the way.
TEST(RootOpens, ALinkIsFollowedOnlyWhenRootOrTheOwnerOfItsFileMadeIt) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root";
  }
  struct Case {
    const char* what;
    std::function<void(Planted&)> plant;  // plants board/X (or board/sub)
    const char* path;                     // opened, from the board
    std::string expected;                 // "ok:<content>" or the reason
  };
  const std::string ok_root = "ok:root's\n";
  // The expected answers follow one rule: a link counts when its owner is root or the owner of the
  // file finally reached, and that file must then be a regular one. Uid 4242 linking to a file of
  // uid 4242 passes; linking to one of uid 0 or 4343 does not.
  const Case cases[] = {
      {"the account's link to root's file",
       [](Planted& p) {
         plant_link(p.elsewhere.path("root-file"), p.board.path("X"), kAccount);
       },
       "X", std::string(kRefused)},
      {"the account's link to another account's file",
       [](Planted& p) {
         plant_link(p.elsewhere.path("other-file"), p.board.path("X"), kAccount);
       },
       "X", std::string(kRefused)},
      {"the account's link to its own file",
       [](Planted& p) {
         plant_link(p.elsewhere.path("own-file"), p.board.path("X"), kAccount);
       },
       "X", "ok:own\n"},
      {"root's link to the account's file",
       [](Planted& p) { plant_link(p.elsewhere.path("own-file"), p.board.path("X"), 0); },
       "X", "ok:own\n"},
      {"root's link to root's file",
       [](Planted& p) {
         plant_link(p.elsewhere.path("root-file"), p.board.path("X"), 0);
       },
       "X", ok_root},
      {"the account's relative link to root's file",
       [](Planted& p) {
         // A relative target is resolved from the directory that holds the link, so it is worked
         // out from the board directory and not from where the test runs.
         plant_link(fs::relative(p.elsewhere.path("root-file"), p.board.dir()),
                    p.board.path("X"), kAccount);
       },
       "X", std::string(kRefused)},
      {"the account's link to its own FIFO",
       [](Planted& p) {
         // The account owns both link and FIFO, so the rule about owners lets this through and the
         // refusal has to come from the file's type. With /dev/zero, which is root's, the same
         // account's link is refused for its owner instead.
         plant_link(p.elsewhere.path("fifo"), p.board.path("X"), kAccount);
       },
       "X", std::string(kNotRegular)},
      {"root's link to a FIFO",
       [](Planted& p) { plant_link(p.elsewhere.path("fifo"), p.board.path("X"), 0); },
       "X", std::string(kNotRegular)},
      {"a FIFO itself", [](Planted& p) { ::mkfifo(p.board.path("X").c_str(), 0666); },
       "X", std::string(kNotRegular)},
      {"the account's link to a device",
       [](Planted& p) { plant_link("/dev/zero", p.board.path("X"), kAccount); }, "X",
       std::string(kRefused)},
      {"root's link to a device",
       [](Planted& p) { plant_link("/dev/zero", p.board.path("X"), 0); }, "X",
       std::string(kNotRegular)},
      {"root's link to the account's link to root's file",
       [](Planted& p) {
         // The first link met is root's and would pass alone; the second is the account's and
         // leads to root's file. The refusal shows that every link of a chain is judged, not just
         // the name that was opened.
         plant_link(p.elsewhere.path("root-file"), p.board.path("inner"), kAccount);
         plant_link(p.board.path("inner"), p.board.path("X"), 0);
       },
       "X", std::string(kRefused)},
      {"the account's link to root's link to the account's file",
       [](Planted& p) {
         // The account's link names a link of root's, yet the file at the end is the account's.
         // That it opens shows the owner is compared with the final file and not with the next
         // link.
         plant_link(p.elsewhere.path("own-file"), p.elsewhere.path("root-link"), 0);
         plant_link(p.elsewhere.path("root-link"), p.board.path("X"), kAccount);
       },
       "X", "ok:own\n"},
      {"the account's directory link to root's directory",
       [](Planted& p) {
         // Here the link is a directory in the middle of the path and F itself is a plain file, so
         // checking the last component alone would let this through.
         plant_link(p.elsewhere.path("root-dir"), p.board.path("sub"), kAccount);
       },
       "sub/F", std::string(kRefused)},
      {"the account's directory link to its own directory",
       [](Planted& p) {
         plant_link(p.elsewhere.path("own-dir"), p.board.path("sub"), kAccount);
       },
       "sub/F", "ok:own in a dir\n"},
      {"the account's link up and back into root's directory",
       [](Planted& p) {
         // The link leads to the account's own directory, but ".." then climbs from there into
         // `elsewhere` and down to root's F. Comparing the link with the directory it names would
         // accept this; comparing it with the file finally opened refuses it.
         plant_link(p.elsewhere.path("own-dir"), p.board.path("sub"), kAccount);
       },
       "sub/../root-dir/F", std::string(kRefused)},
      {"a dangling link",
       [](Planted& p) { plant_link("/nonexistent/x", p.board.path("X"), 0); }, "X",
       "No such file or directory"},
      {"a directory", [](Planted& p) { fs::create_directory(p.board.path("X")); }, "X",
       std::string(kNotRegular)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Planted p;
    c.plant(p);
    // The watch is set after the planting and before the first open, so what it counts comes from
    // the opens under test.
    OpenWatch fifo(p.elsewhere.path("fifo"));
    ASSERT_TRUE(fifo.ready());
    // Compared again at the end: with the content it shows that the read-write opens neither wrote
    // to root's file nor cut it.
    const auto mtime = fs::last_write_time(p.elsewhere.path("root-file"));
    const std::string path = (p.board.dir() / c.path).string();
    // From the board, as the run opens its files, and by the full path.
    Opened relative;
    {
      // The inner block ends this object before the absolute opens, so those run from the root
      // directory and cannot succeed by way of the working directory.
      const InDirectory in_board(p.board.dir());
      ASSERT_TRUE(in_board.ok());
      relative = open_three_ways(c.path);
    }
    const Opened absolute = open_three_ways(path);
    for (const Opened* o : {static_cast<const Opened*>(&relative), &absolute}) {
      EXPECT_EQ(c.expected, o->input);
      EXPECT_EQ(c.expected, o->read_only);
      EXPECT_EQ(c.expected, o->read_write);
      // Successful cases leave `what` empty, and for the dangling link only the reason is
      // compared.
      if (!c.expected.starts_with("ok:") && c.expected != "No such file or directory") {
        // The path as given, made full: never the link's target.
        EXPECT_EQ(path, o->what);
      }
    }
    EXPECT_EQ(0, fifo.opens()) << "the FIFO was opened";
    EXPECT_EQ("root's\n", read_bytes(p.elsewhere.path("root-file")));
    EXPECT_EQ(mtime, fs::last_write_time(p.elsewhere.path("root-file")));
  }
}

// The third argument of open_user_file demands an owner for the file itself, even with no link in
// the path. The refusal carries the same reason as a refused link.
TEST(RootOpens, AnOwnerGivenMustOwnTheFileItself) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root";
  }
  Planted p;
  PosixFileSystem files;
  const std::string root_file = p.elsewhere.path("root-file").string();
  const std::string own_file = p.elsewhere.path("own-file").string();
  Result<std::unique_ptr<UserFileHandle>> refused =
      files.open_user_file(root_file, Access::kReadOnly, kAccount);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kRefused, refused.status().reason());
  EXPECT_EQ(root_file, refused.status().what());
  EXPECT_TRUE(files.open_user_file(own_file, Access::kReadWrite, kAccount).ok());
  // Root's file passes as soon as 0 is the owner asked for, so it was the mismatch of owners and
  // not the file that caused the refusal above.
  EXPECT_TRUE(files.open_user_file(root_file, Access::kReadWrite, 0).ok());
}

// The same kinds of link as in the root tests, opened by a process without root's rights. There
// the kernel's permissions decide who may read, so the account's link to root's readable file is
// followed, while the demand for a regular file still holds.
TEST(AccountOpens, LinksAreFollowedAsBeforeButOnlyRegularFilesOpened) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act as the account";
  }
  Planted p;
  plant_link(p.elsewhere.path("root-file"), p.board.path("to-root"), kAccount);
  plant_link(p.elsewhere.path("fifo"), p.board.path("to-fifo"), kAccount);
  plant_link("/dev/zero", p.board.path("to-zero"), kAccount);
  // The watch lives in the parent, but inotify reports opens by any process, so those made in the
  // child are counted too.
  OpenWatch fifo(p.elsewhere.path("fifo"));
  ASSERT_TRUE(fifo.ready());
  const std::string said = in_child(kAccount, [&p]() -> std::string {
    PosixFileSystem files;
    // Checked first, because a host that took itself for root would apply the rule about links and
    // the answers below would be about something else.
    if (files.privileged()) {
      return "privileged";
    }
    Result<std::unique_ptr<InputFile>> to_root =
        files.open_input(p.board.path("to-root").string());
    if (!to_root.ok() || read_all(**to_root) != "root's\n") {
      return "the link to a readable file was not followed";
    }
    for (const char* name : {"to-fifo", "to-zero"}) {
      Result<std::unique_ptr<InputFile>> odd =
          files.open_input(p.board.path(name).string());
      if (odd.ok() || odd.status().reason() != kNotRegular) {
        return std::string(name) + " gave: " + odd.status().reason();
      }
    }
    Result<std::unique_ptr<UserFileHandle>> rw =
        files.open_user_file(p.board.path("to-root").string(), Access::kReadWrite, {});
    // The reason is the kernel's own refusal: the account can read root's file but has no write
    // permission on it.
    if (rw.ok() || rw.status().reason() != "Permission denied") {
      return "root's file opened for writing by the account";
    }
    return "";
  });
  EXPECT_EQ("", said);
  EXPECT_EQ(0, fifo.opens());
}

// A child swaps a name between a regular file and a link to a FIFO as fast as it
// can while the name is opened again and again: the FIFO is never opened, and each
// open that succeeds read the regular file.
void expect_no_open_of_a_swapped_in_fifo(std::optional<uid_t> as) {
  // The setup fills a directory with a regular NAME and a link named "swap" to the FIFO. One child
  // then exchanges the two without pause while a second opens NAME, and the parent counts the
  // opens of the FIFO.
  TempBoard dir;
  dir.write("regular", "regular\n");
  ASSERT_EQ(0, ::mkfifo(dir.path("fifo").c_str(), 0666));
  fs::create_symlink(dir.path("fifo"), dir.path("swap"));
  dir.write("NAME", "regular\n");
  if (as) {
    // own() does not follow links, so "swap" itself goes to the account rather than the FIFO it
    // points to; the FIFO is handed over under its own name.
    for (const char* name : {"", "regular", "fifo", "swap", "NAME"}) {
      own(dir.path(name), *as);
    }
  }
  // The watch is bound to the FIFO and not to a name, so the renames do not disturb it.
  OpenWatch fifo(dir.path("fifo"));
  ASSERT_TRUE(fifo.ready());
  // The swapper runs until it is killed below. No ASSERT may return from the function between this
  // fork and that kill, or the process would go on swapping after the test.
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    // RENAME_EXCHANGE trades the two names in one step, so NAME exists at every moment. Two plain
    // renames would leave gaps in which an open fails just because the file is missing.
    for (;;) {
      ::renameat2(AT_FDCWD, dir.path("NAME").c_str(), AT_FDCWD, dir.path("swap").c_str(),
                  RENAME_EXCHANGE);
    }
  }
  const std::string said = in_child(as, [&dir]() -> std::string {
    PosixFileSystem files;
    const std::string name = dir.path("NAME").string();
    int regular = 0;
    int refused = 0;
    // Until the swap was met both ways often enough, however slow the machine; the
    // bound only ends a swapper that never runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The loop aims for 200 of each, while the check after it asks for 100, so a slow machine that
    // reaches the time limit can still pass with fewer.
    while ((regular < 200 || refused < 200) && std::chrono::steady_clock::now() < end) {
      Result<std::unique_ptr<InputFile>> input = files.open_input(name);
      if (input.ok()) {
        if (read_all(**input) != "regular\n") {
          return "read something else";
        }
        ++regular;
      } else if (input.status().reason() == kNotRegular) {
        // A failure with another reason counts on neither side, so it cannot help the loop towards
        // its end.
        ++refused;
      }
      // On Linux a read-write open of a FIFO succeeds at once without a partner, so a mistake here
      // would neither hang nor fail; the watch in the parent is what would show it.
      Result<std::unique_ptr<UserFileHandle>> user =
          files.open_user_file(name, Access::kReadWrite, std::nullopt);
      // Both kinds of open add to `regular`, so one round can raise it by two, while refusals are
      // counted from open_input alone.
      regular += user.ok() ? 1 : 0;
    }
    if (regular < 100 || refused < 100) {
      return "the swap was not met both ways: " + std::to_string(regular) + " opened, " +
             std::to_string(refused) + " refused";
    }
    return "";
  });
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ("", said);
  // Asked after the swapper and the reader have both ended, so no open can come after the count.
  EXPECT_EQ(0, fifo.opens());
}

TEST(Race, ANameSwappedWithALinkToAFifoNeverOpensTheFifo) {
  SCOPED_TRACE("as the one who runs the tests");
  // With no uid given, the opening child keeps the rights of whoever runs the tests, which may be
  // root or not; this variant therefore needs no skip.
  expect_no_open_of_a_swapped_in_fifo(std::nullopt);
}

TEST(Race, ANameSwappedWithALinkToAFifoNeverOpensTheFifoAsTheAccount) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act as the account";
  }
  expect_no_open_of_a_swapped_in_fifo(kAccount);
}

// As root, a name of the account's swapped between its own file and its link to
// root's file while root opens it: root's file is never opened, and each open that
// succeeds read the account's own file.
TEST(Race, ANameSwappedWithTheAccountsLinkToRootsFileNeverOpensIt) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root";
  }
  TempBoard dir;
  TempBoard elsewhere;
  elsewhere.write("root-file", "root's\n");
  own(dir.dir(), kAccount);
  dir.write("NAME", "own\n");
  // A rename keeps the owner, so whichever way the swap stands, NAME is either the account's own
  // file, which opens, or the account's link to root's file, which must be refused.
  own(dir.path("NAME"), kAccount);
  plant_link(elsewhere.path("root-file"), dir.path("swap"), kAccount);
  // Set after root-file was written, since writing it opens it and would count.
  OpenWatch root_file(elsewhere.path("root-file"));
  ASSERT_TRUE(root_file.ready());
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    for (;;) {
      ::renameat2(AT_FDCWD, dir.path("NAME").c_str(), AT_FDCWD, dir.path("swap").c_str(),
                  RENAME_EXCHANGE);
    }
  }
  // The opens run in the test process itself, which is root here; only the swapping needs a child.
  // As above, nothing between the fork and the kill may return early.
  PosixFileSystem files;
  const std::string name = dir.path("NAME").string();
  int own_file = 0;
  int refused = 0;
  std::string wrong;
  // Until the swap was met both ways often enough, however slow the machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while ((own_file < 200 || refused < 200) && std::chrono::steady_clock::now() < end) {
    Result<std::unique_ptr<InputFile>> input = files.open_input(name);
    if (input.ok()) {
      const std::string text = read_all(**input);
      // Any other text is collected in `wrong`, so a failure shows what was read. An empty read
      // adds to neither count.
      own_file += text == "own\n" ? 1 : 0;
      wrong += text == "own\n" ? "" : text;
    } else {
      refused += input.status().reason() == kRefused ? 1 : 0;
    }
    Result<std::unique_ptr<UserFileHandle>> user =
        files.open_user_file(name, Access::kReadWrite, std::nullopt);
    // The && is evaluated before the ?:, so this adds 1 for a refusal with exactly that reason. A
    // user file that opens is not read here; the watch on root's file covers that it was not the
    // wrong one.
    refused += !user.ok() && user.status().reason() == kRefused ? 1 : 0;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ("", wrong);
  EXPECT_LT(100, own_file);
  EXPECT_LT(100, refused);
  // The opens are counted before the content is checked, because read_bytes opens the file itself
  // and would be counted too.
  EXPECT_EQ(0, root_file.opens());
  EXPECT_EQ("root's\n", read_bytes(elsewhere.path("root-file")));
}

// ---- The user file ----------------------------------------------------------------

std::unique_ptr<UserFileHandle> open_rw(const fs::path& path) {
  // The file system object ends with this function while the handle lives on, so the tests also
  // rely on a handle not needing the object that made it. A failed open gives null and its reason
  // is lost; callers check the pointer or use it at once.
  PosixFileSystem files;
  Result<std::unique_ptr<UserFileHandle>> opened =
      files.open_user_file(path.string(), Access::kReadWrite, std::nullopt);
  return opened.ok() ? std::move(*opened) : nullptr;
}

// Two opens in one process are enough to test the lock: an OFD lock belongs to the open file and
// not to the process. A classic fcntl lock would let the second open take it as well.
TEST(RunLock, IsAnOfdLockOnOneFarByteThatASecondOpenFindsHeld) {
  TempBoard dir;
  dir.write("SFUSERS.DAT", std::string(315, 'x'));
  std::unique_ptr<UserFileHandle> first = open_rw(dir.path("SFUSERS.DAT"));
  std::unique_ptr<UserFileHandle> second = open_rw(dir.path("SFUSERS.DAT"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(LockState::kTaken, first->try_lock().state);
  struct stat st {};
  // /proc/locks names a file by device and inode, with major and minor in hex, followed by the
  // first and last byte locked. The pattern repeats one offset for both, so it matches a lock of
  // exactly one byte.
  ASSERT_EQ(0, ::stat(dir.path("SFUSERS.DAT").c_str(), &st));
  char inode[64];
  std::snprintf(
      inode, sizeof inode, "%02x:%02x:%llu 9223372032559808512 9223372032559808512",
      major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  const std::string locks = read_bytes("/proc/locks").value_or("");
  std::istringstream lines(locks);
  std::string line;
  std::string ours;
  while (std::getline(lines, line)) {
    // Keeps the lines of this file and range alone, since the list covers locks of the whole
    // machine.
    if (line.find(inode) != std::string::npos) {
      ours += line + "\n";
    }
  }
  EXPECT_NE(std::string::npos, ours.find("OFDLCK ADVISORY  WRITE")) << locks;
  EXPECT_EQ(std::string::npos, ours.find("FLOCK")) << ours;
  // The answer comes back at once as kHeld; a call that waited would hang here, because the same
  // thread holds the first lock.
  const LockTry held = second->try_lock();
  EXPECT_EQ(LockState::kHeld, held.state);
  // The kernel shows no process for an OFD lock (-1 in /proc/locks): no holder named.
  EXPECT_EQ("", held.detail);
  // The board's own record lock on the first record is never met.
  const int board = ::open(dir.path("SFUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  // The empty braces matter: the kernel refuses the F_OFD commands unless l_pid is 0.
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  record.l_start = 0;
  record.l_len = 315;
  // Bytes 0 to 314 do not overlap the run lock's far byte, so this lock is granted although
  // `first` still holds its own.
  EXPECT_EQ(0, ::fcntl(board, F_OFD_SETLK, &record));
  ::close(board);
  // Dropping the handle closes its open file, and that alone releases the lock for the second one.
  first.reset();
  EXPECT_EQ(LockState::kTaken, second->try_lock().state);
}

TEST(UserFile, AWriteIsOneTryAndAShortOneSaysHowMuchItTook) {
  TempBoard dir;
  dir.write("SFUSERS.DAT", std::string(1000, 'x'));
  // Runs in a child because the file size limit and the ignored signal apply to the whole process
  // and would reach the tests that follow.
  const std::string said = in_child(std::nullopt, [&dir]() -> std::string {
    // Past the limit the kernel sends SIGXFSZ, which by default ends the process. Ignored, it
    // leaves the write to fail with an error that the handle can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 1001, .rlim_max = 1001};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::unique_ptr<UserFileHandle> file = open_rw(dir.path("SFUSERS.DAT"));
    const std::array<uint8_t, 2> level = {0x1e, 0x00};
    // The file has 1000 bytes and may grow to 1001, so of the two bytes offered the kernel takes
    // one. The handle has to pass on that count rather than try again by itself.
    Result<size_t> n = file->write_at(1000, level);
    if (!n.ok() || *n != 1) {
      return "not one short write: " +
             (n.ok() ? std::to_string(*n) : n.status().reason());
    }
    // Offers the byte that was left over, at the offset right after the one taken. Nothing fits
    // there any more, so this is an error and not a count of 0.
    Result<size_t> again = file->write_at(1001, std::span(level).subspan(1));
    if (again.ok() || again.status().reason() != "File too large") {
      return "the write past the limit did not fail with its reason";
    }
    Result<int64_t> size = file->size();
    return size.ok() && *size == 1001 ? "" : "size";
  });
  EXPECT_EQ("", said);
}

// What the board does to the open file from another descriptor is what the next
// call through the handle meets: a record rewritten is read as it now stands (no
// copy is kept), and a cut shows in the size and in a read that comes back short.
TEST(UserFile, ReadsMeetTheBoardsOwnWritesAndCuts) {
  TempBoard dir;
  dir.write("SFUSERS.DAT", std::string(315 * 10, 'x'));
  std::unique_ptr<UserFileHandle> file = open_rw(dir.path("SFUSERS.DAT"));
  ASSERT_TRUE(file);
  std::array<uint8_t, 315> record{};
  // Record 4 starts at 315 * 4 = 1260. This first read gives a handle that kept a copy something
  // stale to return after the rewrite.
  ASSERT_EQ(315u, *file->read_at(315 * 4, record));
  const int board = ::open(dir.path("SFUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(board, 0);
  const std::string rewritten(315, 'y');
  ASSERT_EQ(315, ::pwrite(board, rewritten.data(), 315, 315 * 4));
  ASSERT_EQ(315u, *file->read_at(315 * 4, record));
  EXPECT_EQ(rewritten, std::string(record.begin(), record.end()));
  // The cut leaves 1360 bytes, so of the record at 1260 just 100 remain, and the one at 1890 lies
  // wholly past the end. Its read gives 0 bytes and no error.
  ASSERT_EQ(0, ::ftruncate(board, 315 * 4 + 100));
  ::close(board);
  EXPECT_EQ(315 * 4 + 100, *file->size());
  EXPECT_EQ(100u, *file->read_at(315 * 4, record));
  EXPECT_EQ(0u, *file->read_at(315 * 6, record));
}

TEST(UserFile, CutsAndFindsTheHoleAWritePastTheEndLeft) {
  TempBoard dir;
  dir.write("SFUSERS.DAT", std::string(315 * 10, 'x'));
  std::unique_ptr<UserFileHandle> file = open_rw(dir.path("SFUSERS.DAT"));
  ASSERT_TRUE(file);
  // Asked while the file is 3150 solid bytes, so there is no hole in front of the offset and it
  // comes back unchanged.
  EXPECT_EQ(3150, file->hole_start_before(3150)) << "no hole: the offset itself";
  const int64_t far = int64_t{1} << 20;
  const std::array<uint8_t, 2> level = {0x0f, 0x00};
  // The two bytes land at 1048690, far past the old end at 3150, and the stretch between them is
  // never written. Such a gap is what hole_start_before has to find.
  ASSERT_EQ(2u, *file->write_at(far + 114, level));
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.path("SFUSERS.DAT").c_str(), &st));
  // Space is given out in whole blocks, so the rest of the block that holds the old end counts as
  // data. With blocks of 4096, (3150 + 4095) / 4096 * 4096 gives 4096.
  const int64_t block = st.st_blksize;
  // The hole begins at the first block after the old end.
  EXPECT_EQ((3150 + block - 1) / block * block, file->hole_start_before(far + 114));
  // The cut takes away the far bytes and the hole together and brings the file back to the length
  // it had before the stray write.
  EXPECT_TRUE(file->cut_to(3150).ok());
  EXPECT_EQ(3150, *file->size());
  EXPECT_TRUE(file->sync().ok());
}

TEST(UserFile, FailuresNameTheFullPathAndTheReason) {
  TempBoard dir;
  // The names below are given relative, so the full paths expected in the failures must have been
  // made from the working directory.
  const InDirectory in_dir(dir.dir());
  ASSERT_TRUE(in_dir.ok());
  PosixFileSystem files;
  Result<std::unique_ptr<InputFile>> missing = files.open_input("VORDALE.CFG");
  ASSERT_FALSE(missing.ok());
  // canonical() resolves links in the path of the temporary directory, as the working directory
  // reported by the kernel has them resolved too.
  EXPECT_EQ((fs::canonical(dir.dir()) / "VORDALE.CFG").string(), missing.status().what());
  EXPECT_EQ("No such file or directory", missing.status().reason());
  dir.write("SFUSERS.DAT", "x");
  ASSERT_EQ(0, ::chmod(dir.path("SFUSERS.DAT").c_str(), 0444));
  // Root ignores permission bits, so under root the open is tried as the account. Anyone else is
  // stopped by 0444 even as the file's owner. The child inherits the working directory, so the
  // relative name still works.
  const std::string said =
      in_child(running_as_root() ? std::optional(kAccount) : std::nullopt,
               [&files]() -> std::string {
                 Result<std::unique_ptr<UserFileHandle>> rw =
                     files.open_user_file("SFUSERS.DAT", Access::kReadWrite, {});
                 return rw.ok() ? "opened" : rw.status().reason();
               });
  EXPECT_EQ("Permission denied", said);
  // A new file's failure names the file it was to replace, not what a link names.
  fs::create_directory(dir.path("VORDALE.BBS"));
  TempBoard elsewhere;
  fs::create_directory(elsewhere.path("target"));
  // The link leads to a directory elsewhere. If the failure were built from the resolved target,
  // its path would show up in the text compared below instead of LINKED.
  fs::create_symlink(elsewhere.path("target"), dir.path("LINKED"));
  ::chmod(dir.dir().c_str(), 0555);
  const std::string in_locked_dir = in_child(
      running_as_root() ? std::optional(kAccount) : std::nullopt,
      [&files]() -> std::string {
        Result<std::unique_ptr<NewFile>> linked = files.replace_file("LINKED");
        return linked.ok() ? "made"
                           : linked.status().what() + ": " + linked.status().reason();
      });
  ::chmod(dir.dir().c_str(), 0755);
  EXPECT_EQ((fs::canonical(dir.dir()) / "LINKED").string() + ": Permission denied",
            in_locked_dir);
  // The directory is writable again by now, so the refusal is due to VORDALE.BBS being a directory
  // and not to the permissions tested before.
  Result<std::unique_ptr<NewFile>> on_directory = files.replace_file("VORDALE.BBS");
  ASSERT_FALSE(on_directory.ok());
  EXPECT_EQ((fs::canonical(dir.dir()) / "VORDALE.BBS").string(),
            on_directory.status().what());
  EXPECT_EQ("Is a directory", on_directory.status().reason());
}

// ---- Descriptors 0, 1 and 2 -------------------------------------------------------

TEST(Descriptors, AFileNeverTakesAClosedStandardDescriptor) {
  TempBoard dir;
  dir.write("SFUSERS.DAT", "users");
  dir.write("VORDALE.CFG", "config");
  const std::string said = in_child(std::nullopt, [&dir]() -> std::string {
    ::close(0);
    ::close(1);
    ::close(2);
    // An open takes the lowest free number, so with 0 to 2 closed the first file would become
    // descriptor 0 and the next one standard output. Anything printed later would then land in a
    // data file.
    PosixFileSystem files;
    Result<std::unique_ptr<InputFile>> config =
        files.open_input(dir.path("VORDALE.CFG").string());
    Result<std::unique_ptr<UserFileHandle>> users = files.open_user_file(
        dir.path("SFUSERS.DAT").string(), Access::kReadWrite, std::nullopt);
    Result<std::unique_ptr<NewFile>> bulletin =
        files.replace_file(dir.path("VORDALE.BBS").string());
    if (!config.ok() || !users.ok() || !bulletin.ok()) {
      return "an open failed";
    }
    // Checked while all three files are still open; after their handles were dropped, the numbers
    // would be free in any case.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) {
        return "descriptor " + std::to_string(fd) + " was taken";
      }
    }
    // Reading the content shows that the file still works on whatever higher number it was given.
    return read_all(**config) == "config" ? "" : "config unread";
  });
  EXPECT_EQ("", said);
}

// ---- New files --------------------------------------------------------------------

Result<std::unique_ptr<NewFile>> written_new_file(const fs::path& path,
                                                  const std::string& bytes) {
  // Goes through the steps in the order the host expects, room first and bytes after, and leaves
  // put_in_place() to the caller. That lets a test look at the state before the new file takes the
  // name, or drop it.
  PosixFileSystem files;
  Result<std::unique_ptr<NewFile>> made = files.replace_file(path.string());
  if (made.ok()) {
    EXPECT_TRUE((*made)->reserve(static_cast<int64_t>(bytes.size())).ok());
    EXPECT_TRUE((*made)->write(bytes).ok());
  }
  return made;
}

TEST(NewFiles, TakeTheOldFilesReadAndWriteBitsAndOwnerOnly) {
  struct Case {
    const char* what;
    mode_t old_mode;
    bool hard_linked;
    mode_t expected;
  };
  // The expected mode is the old one masked with 0666: 04755 becomes 0644 and 07775 becomes 0664.
  // The group's write bit in 0664 would be lost under a common umask of 022, so the mode has to be
  // set and not just asked for at creation.
  const Case cases[] = {
      {"a plain bulletin", 0640, false, 0640},
      {"a set-uid executable", 04755, false, 0644},
      {"a hard link of a set-uid set-gid sticky file", 07775, true, 0664},
      {"write-only", 0200, false, 0200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard dir;
    dir.write("program", "old");
    ASSERT_EQ(0, ::chmod(dir.path("program").c_str(), c.old_mode));
    fs::path bulletin = dir.path("program");
    if (c.hard_linked) {
      // Both names now lead to one file, so taking the new mode from VORDALE.BBS means taking it
      // from "program" too. Replacing the one name must leave the other with its old content.
      fs::create_hard_link(dir.path("program"), dir.path("VORDALE.BBS"));
      bulletin = dir.path("VORDALE.BBS");
    } else {
      fs::rename(dir.path("program"), dir.path("VORDALE.BBS"));
      bulletin = dir.path("VORDALE.BBS");
    }
    if (running_as_root()) {
      own(bulletin, kAccount);
    }
    Result<std::unique_ptr<NewFile>> made = written_new_file(bulletin, "new\r\n");
    ASSERT_TRUE(made.ok()) << made.status().reason();
    ASSERT_TRUE((*made)->put_in_place().ok());
    struct stat st {};
    // lstat looks at the name itself, so a link left in its place would not pass for the file.
    ASSERT_EQ(0, ::lstat(bulletin.c_str(), &st));
    EXPECT_EQ(c.expected, st.st_mode & 07777);
    // One link means the name now leads to a new file; rewriting the old one in the hard link case
    // would show 2.
    EXPECT_EQ(1u, st.st_nlink);
    if (running_as_root()) {
      EXPECT_EQ(kAccount, st.st_uid);
      EXPECT_EQ(kAccount, st.st_gid);
    }
    if (c.hard_linked) {
      EXPECT_EQ("old", read_bytes(dir.path("program")));
    }
  }
}

TEST(NewFiles, ALinkIsReplacedAndNeverHandsOnItsTargetsModeOrOwner) {
  TempBoard dir;
  TempBoard elsewhere;
  elsewhere.write("target", "theirs");
  // Wide open, executable and set-uid: taking the mode through the link would show up in the
  // execute bits checked below.
  ASSERT_EQ(0, ::chmod(elsewhere.path("target").c_str(), 04777));
  if (running_as_root()) {
    own(elsewhere.path("target"), kOther);
  }
  fs::create_symlink(elsewhere.path("target"), dir.path("VORDALE.BBS"));
  Result<std::unique_ptr<NewFile>> made =
      written_new_file(dir.path("VORDALE.BBS"), "new");
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE((*made)->put_in_place().ok());
  struct stat st {};
  ASSERT_EQ(0, ::lstat(dir.path("VORDALE.BBS").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0u, st.st_mode & 07111);
  // The new file belongs to whoever made it. When run as root the target is kOther's, so an owner
  // taken through the link would differ.
  EXPECT_EQ(::geteuid(), st.st_uid);
  EXPECT_EQ("theirs", read_bytes(elsewhere.path("target")));
}

// A link planted under the very name of this run's new file is never written
// through: the new file is made exclusively, and the link goes.
TEST(NewFiles, AreNeverMadeThroughALinkPlantedUnderTheirName) {
  TempBoard dir;
  TempBoard elsewhere;
  elsewhere.write("target", "theirs");
  dir.write("VORDALE.BBS", "old");
  // The name of a new file holds the pid of the run, and the host runs in this same process, so
  // this is exactly the name replace_file will want to use.
  const std::string planted =
      new_file_path(std::string_view(dir.path("VORDALE.BBS").string()),
                    static_cast<uint64_t>(::getpid()));
  fs::create_symlink(elsewhere.path("target"), planted);
  Result<std::unique_ptr<NewFile>> made =
      written_new_file(dir.path("VORDALE.BBS"), "new");
  ASSERT_TRUE(made.ok()) << made.status().reason();
  ASSERT_TRUE((*made)->put_in_place().ok());
  EXPECT_EQ("new", read_bytes(dir.path("VORDALE.BBS")));
  EXPECT_EQ("theirs", read_bytes(elsewhere.path("target")));
  // exists() follows links and also says false for a dangling one, so is_symlink() is asked
  // separately to show that the name itself is gone.
  EXPECT_FALSE(fs::is_symlink(planted));
  EXPECT_FALSE(fs::exists(planted));
}

TEST(NewFiles, StayOpenWhenPutInPlaceAndLaterWritesFollow) {
  TempBoard dir;
  dir.write("VORDALE.UND", "old journal");
  Result<std::unique_ptr<NewFile>> made =
      written_new_file(dir.path("VORDALE.UND"), "one\r\n");
  ASSERT_TRUE(made.ok());
  // Until put_in_place() the bytes sit under another name, so a reader of VORDALE.UND still gets
  // the whole old journal.
  EXPECT_EQ("old journal", read_bytes(dir.path("VORDALE.UND")));
  ASSERT_TRUE((*made)->put_in_place().ok());
  EXPECT_EQ("one\r\n", read_bytes(dir.path("VORDALE.UND")));
  // The handle stays tied to the file and not to its name, so after the change of names a further
  // write lands in what is now VORDALE.UND.
  ASSERT_TRUE((*made)->write("two\r\n").ok());
  ASSERT_TRUE((*made)->sync().ok());
  EXPECT_EQ("one\r\ntwo\r\n", read_bytes(dir.path("VORDALE.UND")));
  made = Status::done();  // dropped after being put in place: it stays
  EXPECT_EQ("one\r\ntwo\r\n", read_bytes(dir.path("VORDALE.UND")));
  // A single entry with the final name shows that no new file was left behind under its own name.
  for (const auto& entry : fs::directory_iterator(dir.dir())) {
    EXPECT_EQ("VORDALE.UND", entry.path().filename().string());
  }
}

TEST(NewFiles, ANewFileDroppedBeforeItWasPutInPlaceIsRemoved) {
  TempBoard dir;
  dir.write("VORDALE.BBS", "old");
  {
    // The block exists to end the handle's life without put_in_place(), which is what a run that
    // stops early does.
    Result<std::unique_ptr<NewFile>> made =
        written_new_file(dir.path("VORDALE.BBS"), "new");
    ASSERT_TRUE(made.ok());
  }
  EXPECT_EQ("old", read_bytes(dir.path("VORDALE.BBS")));
  EXPECT_EQ(1,
            std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()));
}

// A new file beside the old one is written by a thread of its own while the caller
// goes on: the pieces land whole and in order, whatever calls come between them; a
// file dropped with a write still going is removed; a write that fails is the next
// call's failure, and so is every call after it, so nothing is put in place; and
// the thread takes no signal, so an interrupt always reaches the caller's thread.
TEST(NewFiles, WritesBehindTheCallerLandInOrderAndAFailureIsTheNextCallsResult) {
  TempBoard dir;
  dir.write("VORDALE.BBS", "old");
  std::vector<std::string> pieces;
  std::string whole;
  // The pieces grow from 1000 to 63811 bytes and neighbours differ in their letter, so one that is
  // lost, cut or out of place changes the result. Together they make 2073952 bytes.
  for (int i = 0; i < 64; ++i) {
    pieces.push_back(std::string(static_cast<size_t>(1000 + 997 * i), 'a' + i % 26));
    whole += pieces.back();
  }
  {
    PosixFileSystem files;
    Result<std::unique_ptr<NewFile>> made = files.replace_file(dir.path("VORDALE.BBS"));
    ASSERT_TRUE(made.ok());
    // write_behind reads the caller's bytes after it has returned, so each piece must stay alive
    // and unchanged until the next call; the vector outside the loop sees to that.
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Every fourth piece through the plain write, which waits for the one behind.
      const Status written =
          i % 4 == 3 ? (*made)->write(pieces[i]) : (*made)->write_behind(pieces[i]);
      ASSERT_TRUE(written.ok()) << i;
    }
    ASSERT_TRUE((*made)->put_in_place().ok());
    EXPECT_EQ(whole, read_bytes(dir.path("VORDALE.BBS")));
  }
  {
    PosixFileSystem files;
    Result<std::unique_ptr<NewFile>> made = files.replace_file(dir.path("VORDALE.BBS"));
    ASSERT_TRUE(made.ok());
    // About two megabytes in one call, so the write is likely to be still going when the handle is
    // dropped. The drop has to finish with the writing thread before the file is removed.
    ASSERT_TRUE((*made)->write_behind(whole).ok());
  }  // dropped with the write going
  EXPECT_EQ(whole, read_bytes(dir.path("VORDALE.BBS")));
  EXPECT_EQ(1,
            std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()));

  const std::string said = in_child(std::nullopt, [&dir, &pieces]() -> std::string {
    std::signal(SIGXFSZ, SIG_IGN);
    // pieces[0] fits with its 1000 bytes. The 8000 that follow would reach 9000, past the limit of
    // 6000, so the second write fails after its call has already returned well.
    const rlimit limit{.rlim_cur = 6000, .rlim_max = 6000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PosixFileSystem files;
    Result<std::unique_ptr<NewFile>> made = files.replace_file(dir.path("VORDALE.BBS"));
    if (!made.ok()) {
      return "not made: " + made.status().reason();
    }
    const std::string past_the_limit(8000, 'x');  // read until the next call
    if (!(*made)->write_behind(pieces[0]).ok() ||
        !(*made)->write_behind(past_the_limit).ok()) {
      return "a write behind failed before the limit";
    }
    // This call has a piece of its own, yet it must report what went wrong with the one before it.
    const Status next = (*made)->write_behind(pieces[1]);
    if (next.ok() || next.reason() != "File too large") {
      return "the next call: " + (next.ok() ? std::string("done") : next.reason());
    }
    // The failure sticks: if a later call went through, put_in_place() could put a file with
    // missing bytes over the old bulletin.
    if ((*made)->write("more").ok() || (*made)->sync().ok() ||
        (*made)->put_in_place().ok()) {
      return "a call after the failure went through";
    }
    return "";
  });
  EXPECT_EQ("", said);
  EXPECT_EQ(whole, read_bytes(dir.path("VORDALE.BBS")));

  // Every interrupt sent to the process lands on the caller's thread while writes
  // go on behind it, even one sent while that thread holds it back for a moment.
  const std::string caught = in_child(std::nullopt, [&dir, &whole]() -> std::string {
    // Both are static because a signal handler must be a plain function, and a lambda can become
    // one only if it captures nothing.
    static std::atomic<int> elsewhere{0};
    static pthread_t caller;
    caller = ::pthread_self();
    std::signal(SIGINT, [](int) {
      if (!::pthread_equal(::pthread_self(), caller)) {
        ++elsewhere;
      }
    });
    PosixFileSystem files;
    Result<std::unique_ptr<NewFile>> made = files.replace_file(dir.path("VORDALE.BBS"));
    if (!made.ok()) {
      return "not made";
    }
    // A signal sent to a process goes to any thread that does not block it. With the caller
    // blocking it, a writing thread that left it open would get it and be counted; if that thread
    // blocks it too, it stays pending until the caller unblocks it.
    for (int i = 0; i < 200; ++i) {
      if (!(*made)->write_behind(whole).ok()) {
        return "a write failed";
      }
      // Sent while the caller's thread holds it back: any other thread that could
      // take it would, at once.
      sigset_t interrupt;
      ::sigemptyset(&interrupt);
      ::sigaddset(&interrupt, SIGINT);
      ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
      ::kill(::getpid(), SIGINT);
      ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    }
    return elsewhere == 0 ? "" : std::to_string(elsewhere) + " on the writing thread";
  });
  EXPECT_EQ("", caught);

  // An account that may start no more threads (or processes) writes at once, and
  // loses nothing.
  ::chmod(dir.dir().c_str(), 0777);
  const std::string alone = in_child(
      running_as_root() ? std::optional(kAccount) : std::nullopt,
      [&dir, &pieces, &whole]() -> std::string {
        // A limit of 0 makes each new thread or process of this account fail. Root is exempt from
        // it, which is why the body runs as the account when the tests run as root.
        const rlimit none{.rlim_cur = 0, .rlim_max = 0};
        ::setrlimit(RLIMIT_NPROC, &none);
        // Proves that the limit really holds before anything is concluded from it; otherwise the
        // writes below would go through a thread and the test would show nothing.
        try {
          std::thread([] {}).join();
          return "no limit";  // the limit does not hold for this account
        } catch (const std::system_error&) {
        }
        PosixFileSystem files;
        Result<std::unique_ptr<NewFile>> made = files.replace_file(dir.path("ALONE.BBS"));
        if (!made.ok()) {
          return "not made: " + made.status().reason();
        }
        // With no thread to hand the bytes to, write_behind has to do the work itself. The caller
        // sees the same results and the same order of bytes.
        for (const std::string& piece : pieces) {
          if (!(*made)->write_behind(piece).ok()) {
            return "a write failed";
          }
        }
        if (!(*made)->put_in_place().ok()) {
          return "not put in place";
        }
        return read_bytes(dir.path("ALONE.BBS")) == whole ? "" : "other bytes";
      });
  ::chmod(dir.dir().c_str(), 0755);
  // The skip stands at the very end, so the earlier checks have run even where the limit does not
  // hold.
  if (alone == "no limit") {
    GTEST_SKIP() << "the account's thread limit does not hold here";
  }
  EXPECT_EQ("", alone);
}

// A live run's new file, in the instant after its exclusive create and before its
// lock (so nobody holds it), is never removed by another run's clean-up; one whose
// run is gone is.
TEST(NewFiles, ALeftoverIsOneWhoseRunIsGone) {
  TempBoard dir;
  // This child just waits, so its pid stays in use until the kill at the end. Its file below is
  // made by hand and nobody holds a lock on it.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  // The waitpid after this fork is needed: until it is reaped, an ended child keeps its pid as a
  // zombie and could still pass for a live run.
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  const std::string target = dir.path("VORDALE.BBS").string();
  const std::string live_file =
      new_file_path(std::string_view(target), static_cast<uint64_t>(live));
  const std::string gone_file =
      new_file_path(std::string_view(target), static_cast<uint64_t>(gone));
  write_bytes(live_file, "a live run's");
  write_bytes(gone_file, "a killed run's");
  // Making the new file is what triggers the clean-up of leftovers, so both planted files are
  // looked at right after it.
  Result<std::unique_ptr<NewFile>> made = written_new_file(target, "new");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::exists(live_file));
  EXPECT_FALSE(fs::exists(gone_file));
  ASSERT_TRUE((*made)->put_in_place().ok());
  EXPECT_EQ("a live run's", read_bytes(live_file));
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

// Where the directory may not be written, the old file is rewritten in place: room
// is held first, so a disk that cannot hold the new bulletin leaves the old one.
TEST(NewFiles, InPlaceTheRoomIsHeldFirstAndTheFileCutToItsNewLength) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root to act as the account in a directory it may not write";
  }
  // The three sizes work together: 5000 old bytes, a limit of 6000 and a new text of 8000. The old
  // file fits under the limit and the new one does not.
  const std::string old_text(5000, 'o');
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full disk" : "room enough");
    TempBoard dir;
    dir.write("VORDALE.BBS", old_text);
    // The file goes to the account but its directory does not, so the account can rewrite the file
    // and yet make no new one beside it.
    own(dir.path("VORDALE.BBS"), kAccount);
    const std::string said = in_child(kAccount, [&]() -> std::string {
      std::signal(SIGXFSZ, SIG_IGN);
      if (full) {
        // The limit on the file's size plays the full disk, since room for 8000 bytes cannot be
        // had under 6000.
        const rlimit limit{.rlim_cur = 6000, .rlim_max = 6000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      PosixFileSystem files;
      Result<std::unique_ptr<NewFile>> made =
          files.replace_file(dir.path("VORDALE.BBS").string());
      if (!made.ok()) {
        return "not made: " + made.status().reason();
      }
      const std::string text = full ? std::string(8000, 'n') : "new\r\n";
      // Must come before the first write: in place there is no second copy, so once old bytes are
      // overwritten a lack of room would leave neither text whole.
      Status reserved = (*made)->reserve(static_cast<int64_t>(text.size()));
      if (full) {
        return reserved.ok() ? "the reservation did not fail" : "";
      }
      if (!reserved.ok() || !(*made)->write(text).ok() || !(*made)->put_in_place().ok()) {
        return "a step failed";
      }
      return "";
    });
    EXPECT_EQ("", said);
    // After a success the file holds 5 bytes. Without the cut, 4995 of the old ones would still
    // follow them.
    EXPECT_EQ(full ? old_text : std::string("new\r\n"),
              read_bytes(dir.path("VORDALE.BBS")));
  }
}

// ---- Names of new files -----------------------------------------------------------

TEST(NewFileName, IsHiddenBesideItsFileWithThePidAndKnownByItsPattern) {
  EXPECT_EQ("/srv/bbs/.VORDALE.BBS.4242.new",
            new_file_path(std::string_view("/srv/bbs/VORDALE.BBS"), 4242));
  EXPECT_EQ(".VORDALE.UND.7.new", new_file_path(std::string_view("VORDALE.UND"), 7));
  // The first argument is a bare directory entry and the second may be a full path, of which the
  // last part counts.
  EXPECT_EQ(std::optional<uint64_t>(4242),
            new_file_pid(std::string_view(".VORDALE.BBS.4242.new"),
                         std::string_view("/srv/bbs/VORDALE.BBS")));
  // Each name breaks the pattern in one place: no pid, a pid with a letter, no leading dot,
  // another file's name, something after the ending, no ending. Taking one of these for a leftover
  // could get a file removed that no run made.
  for (const char* other :
       {".VORDALE.BBS..new", ".VORDALE.BBS.12a.new", "VORDALE.BBS.1.new",
        ".VORDALE.UND.1.new", ".VORDALE.BBS.1.new~", ".VORDALE.BBS.1"}) {
    EXPECT_EQ(std::nullopt,
              new_file_pid(std::string_view(other), std::string_view("VORDALE.BBS")))
        << other;
  }
  EXPECT_TRUE(std::wstring(L".VORDALE.BBS.9.new") ==
              new_file_path(std::wstring_view(L"VORDALE.BBS"), 9));
}

// ---- Standard output --------------------------------------------------------------

class Collect final : public ByteSink {
 public:
  // The bytes are copied because the view may point into a buffer that is used again. A send that
  // is told to fail is recorded too, which the counts in the tests rely on.
  Status send(std::string_view bytes) override {
    sends.emplace_back(bytes);
    return fail ? Status::failed("standard output", "No space left on device")
                : Status::done();
  }
  std::vector<std::string> sends;
  bool fail = false;
};

TEST(BufferedOutput, GathersDosTextAndKeepsTheFirstFailure) {
  Collect sink;
  BufferedDosText out(sink);
  // Far less than the buffer holds, so nothing may reach the sink before the flush.
  out.write("a\nb");
  EXPECT_TRUE(sink.sends.empty());
  EXPECT_TRUE(out.flush().ok());
  ASSERT_EQ(1u, sink.sends.size());
  EXPECT_EQ("a\r\nb", sink.sends[0]);
  const std::string line(99, 'x');
  // Counts 100 bytes a line, while the DOS text has 101 with its CR. The text written thus passes
  // the size of the buffer for sure, and one send is expected for it.
  for (size_t written = 0; written < kStdoutBuffer; written += line.size() + 1) {
    out.write(line + "\n");
  }
  ASSERT_EQ(2u, sink.sends.size()) << "handed on once the buffer is full";
  EXPECT_LE(kStdoutBuffer, sink.sends[1].size());
  sink.fail = true;
  out.write("lost");
  EXPECT_EQ("No space left on device", out.flush().reason());
  // The sink would take bytes again, but the first failure has to stay: output that resumed after
  // a gap would look complete.
  sink.fail = false;
  out.write("after");
  EXPECT_EQ("No space left on device", out.flush().reason());
  // Two sends from before plus the one that failed; "after" must not add a fourth.
  EXPECT_EQ(3u, sink.sends.size()) << "nothing sent after the failure";
}

// Whatever the texts, the bytes handed on in order are their DOS text: lines with
// and without their end, LFs inside, empty texts, one longer than the buffer.
TEST(BufferedOutput, HandsOnTheDosTextOfEveryText) {
  Collect sink;
  BufferedDosText out(sink);
  std::string expected;
  const std::string huge(3 * kStdoutBuffer, 'h');
  for (int i = 0; i < 5000; ++i) {
    std::string text = "line " + std::to_string(i) + (i % 3 == 0 ? "\n" : "");
    if (i % 500 == 1) {
      text = "\nA\n\nB\n" + text;
    } else if (i % 500 == 2) {
      text.clear();
    } else if (i == 2345) {
      text = huge + "\n" + huge;
    }
    out.write(text);
    // The expected bytes are built text by text with the plain conversion, so any difference comes
    // from the buffering and not from the conversion.
    append_dos_text(expected, text);
  }
  ASSERT_TRUE(out.flush().ok());
  std::string sent;
  for (const std::string& bytes : sink.sends) {
    sent += bytes;
  }
  // Compared as a plain truth value, so a mismatch does not print both long texts; the sizes on
  // the next line give the first hint.
  EXPECT_TRUE(expected == sent);
  EXPECT_EQ(expected.size(), sent.size());
}

// What only the kernel shows of standard output into a pipe: what its reader has
// not taken yet, a non-blocking pipe that is merely full, and one whose reader is
// gone. (How the run waits on the reader is counted in memory, in
// standard_streams_test.)
TEST(StdoutIntoAPipe, TellsWhatItsReaderHasNotTakenAndAFullPipeIsNoFailure) {
  // In a child because descriptor 1 is replaced for the whole process. SIGPIPE is ignored so that
  // the write to a pipe without a reader returns an error instead of ending the child.
  const std::string said = in_child(std::nullopt, []() -> std::string {
    std::signal(SIGPIPE, SIG_IGN);
    const TempBoard dir;
    const int file = ::open(dir.path("log").c_str(), O_WRONLY | O_CREAT, 0600);
    if (file < 0 || ::dup2(file, 1) != 1) {
      return "no file on 1";
    }
    if (PosixStreams::stdout_mode(StdoutAtStart::kOpen) != StdoutMode::kFile) {
      return "a file is no file";
    }
    int fds[2];
    // Descriptor 1 becomes the pipe's writing end and is made non-blocking; otherwise the loop
    // that fills the pipe would wait forever, as the only reader is this same process.
    if (::pipe(fds) != 0 || ::dup2(fds[1], 1) != 1 ||
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK) != 0) {
      return "no pipe on 1";
    }
    if (PosixStreams::stdout_mode(StdoutAtStart::kOpen) != StdoutMode::kPipe) {
      return "a pipe is no pipe";
    }
    PosixStreams streams(nullptr, Charset::kUtf8);
    const std::string line(1000, 'x');
    if (const Result<size_t> took = streams.write(line); !took.ok() || *took != 1000) {
      return "the line was not taken";
    }
    if (streams.unread() != std::optional<size_t>(1000)) {
      return "unread " + std::to_string(streams.unread().value_or(0));
    }
    char chunk[400];
    // Of the 1000 bytes written, 400 are taken here and 600 must be left, which shows that the
    // count comes from the pipe and not from what was sent.
    if (::read(fds[0], chunk, sizeof chunk) != 400 ||
        streams.unread() != std::optional<size_t>(600)) {
      return "the reader's 400 bytes were not seen taken";
    }
    size_t taken = 0;
    for (;;) {
      const Result<size_t> took = streams.write(line);
      if (!took.ok()) {
        return "a full pipe failed: " + took.status().reason();
      }
      // A full pipe is told by 0 bytes taken with an ok result, so the caller can try again later;
      // a Status that failed would make it give up.
      if (*took == 0) {
        break;
      }
      taken += *took;
    }
    // The 600 bytes left from the first line are still in front of the `taken` ones, so a correct
    // count has to include both.
    if (taken == 0 || streams.unread() != std::optional<size_t>(600 + taken)) {
      return "the full pipe holds what was taken";
    }
    ::close(fds[0]);
    // fds[0] was the one reading end, so closing it leaves the pipe without a reader, and this
    // must be a real failure, unlike the full pipe above.
    const Result<size_t> gone = streams.write(line);
    return !gone.ok() && gone.status().reason() == "Broken pipe"
               ? ""
               : "a gone reader is no failure";
  });
  EXPECT_EQ("", said);
}

// ---- Signals and the clock --------------------------------------------------------

TEST(Signals, SigquitInterruptsAndSigcontIsCounted) {
  const std::string said = in_child(std::nullopt, []() -> std::string {
    ::setsid();
    // Made inside the child, so the signal handling it sets up ends with the child and does not
    // stay in the test runner.
    SystemHost system;
    const Host host = system.host();
    // The scan reads the flag without a call: it must say what requested() says.
    const volatile std::sig_atomic_t* const flag = host.interrupts.flag();
    if (host.interrupts.requested() || host.interrupts.continued() != 0 ||
        flag == nullptr || *flag != 0) {
      return "not quiet at start";
    }
    ::raise(SIGCONT);
    ::raise(SIGCONT);
    // raise() returns after the handler has run, so the two signals cannot merge into one and the
    // count must be exactly 2.
    if (host.interrupts.continued() != 2) {
      return "continued " + std::to_string(host.interrupts.continued());
    }
    ::raise(SIGQUIT);
    // Left at its default, SIGQUIT would have ended the child, and in_child() would answer with
    // its wait status.
    if (*flag == 0) {
      return "the flag missed SIGQUIT";
    }
    return host.interrupts.requested() ? "" : "SIGQUIT is no interrupt";
  });
  EXPECT_EQ("", said);
}

TEST(Clock, TellsLocalTimeAndAnInterruptEndsASleep) {
  const std::string said = in_child(std::nullopt, []() -> std::string {
    ::setsid();
    ::setenv("TZ", "UTC", 1);
    SystemHost system;
    const Host host = system.host();
    const std::string now = host.clock.local_time();
    // Checks the shape and not the value: a text such as "2000-01-31 12:34:56" has 19 characters,
    // with '-' at 4, ' ' at 10 and ':' at 16.
    if (now.size() != 19 || now[4] != '-' || now[10] != ' ' || now[16] != ':') {
      return "time " + now;
    }
    const pid_t parent = ::getpid();
    // A second process has to send the interrupt, since the first will be asleep. It ends right
    // after sending, which also closes its copy of the pipe that in_child() reads to the end.
    const pid_t sender = ::fork();
    if (sender == 0) {
      // Stalls until the parent sleeps, then interrupts it.
      for (;;) {
        std::ifstream stat_file("/proc/" + std::to_string(parent) + "/stat");
        std::string pid_text, comm, state;
        // The line begins with the pid, the program's name in parentheses and the state. Reading
        // by words finds the state only while that name holds no space. "S" is a sleep that a
        // signal can end.
        stat_file >> pid_text >> comm >> state;
        if (state == "S") {
          ::kill(parent, SIGINT);
          ::_exit(0);
        }
      }
    }
    const auto start = std::chrono::steady_clock::now();
    host.clock.sleep_for(std::chrono::minutes(10));
    const auto took = std::chrono::steady_clock::now() - start;
    ::waitpid(sender, nullptr, 0);
    if (!host.interrupts.requested()) {
      return "no interrupt";
    }
    // Five minutes lie far from both outcomes: an interrupted sleep ends almost at once, while one
    // that ignored the signal would last the full ten.
    return took < std::chrono::minutes(5) ? "" : "the sleep went on";
  });
  EXPECT_EQ("", said);
}

}  // namespace
}  // namespace vordale::testing
