// The built program run by root in a board directory that the board's account owns
// and may fill with links: what root then opens, reads, writes and refuses, what it
// says on standard error, and what its new files are made as. Also the program
// where /dev/null or /proc is missing, where Ctrl-\ comes, and where the host cannot
// give the run lock (a shim loaded into the program fails it).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_runner.h"
#include "child_process.h"
#include "gtest/gtest.h"
#include "open_watch.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAccount = 4242;  // the board's account
constexpr uid_t kOther = 4343;    // another account on the machine
constexpr size_t kStallPipe = 4096;
// Line 1 empty: the user file is SFUSERS.DAT in the board; the exemption list is on.
const std::string kConfig = "\r\nY\r\nY\r\nN\r\nN\r\n1\r\nKeep your ratio!\r\n";
const std::vector<std::string> kArgs = {"20", "30", "15", "5"};
// A sanitized program lets the shim be loaded before its runtime.
constexpr const char* kSanitizerPreload = "ASAN_OPTIONS=verify_asan_link_order=0";

std::string board_users(int count) {
  mkusers::UserList list;
  for (int n = 1; n <= count; ++n) {
    list.users.push_back({.name = "USER " + std::to_string(n),
                          .level = 20,
                          .uploads = 1,
                          .downloads = 3,  // within the ratio: a run warns of nothing
                          .name_len = {}});
  }
  return mkusers::build_user_file(list);
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// The program run in `cwd` in a new session, standard output and error caught in
// files, with the settings of `env` ("NAME=value") added. `wrap`, when given, is
// the command (and its words) that starts the program, which it is handed last.
Ran run_program(const fs::path& cwd, const std::vector<std::string>& args,
                const std::vector<std::string>& wrap = {},
                std::vector<std::string> env = {}) {
  TempBoard caught;
  const fs::path out = caught.path("out");
  const fs::path err = caught.path("err");
  std::vector<std::string> words = wrap;
  words.push_back(VORDALE_BIN);
  words.insert(words.end(), args.begin(), args.end());
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const ChildEnd end = run_child(words, {.cwd = cwd,
                                         .stdout_fd = out_fd,
                                         .stderr_fd = err_fd,
                                         .env = std::move(env),
                                         .search_path = true});
  ::close(out_fd);
  ::close(err_fd);
  Ran ran;
  ran.status = end.status;
  ran.out = read_bytes(out).value_or("");
  ran.err = read_bytes(err).value_or("");
  return ran;
}

void own(const fs::path& path, uid_t uid) {
  ASSERT_EQ(0, ::lchown(path.c_str(), uid, uid)) << path;
}

// A board directory of root's (0755) whose files belong to the account, as board
// software keeps them, so root runs as root there; and beside it the decoys the
// account would have root open: a file of root's and one of another account's, each
// holding a user file the run would change, a FIFO of another account's and one of
// its own.
struct AccountBoard {
  TempBoard board;
  TempBoard decoys;
  std::string users = board_users(12);
  AccountBoard() {
    board.write("VORDALE.CFG", kConfig);
    board.write("SFUSERS.DAT", users);
    board.write("EXEMPT.TXT", "USER 3\r\n");
    for (const char* name : {"VORDALE.CFG", "SFUSERS.DAT", "EXEMPT.TXT"}) {
      own(board.path(name), kAccount);
    }
    ::chmod(board.dir().c_str(), 0755);
    // The decoys hold what the run would take for its own files: a user file, a
    // configuration and an exemption list all at once would not parse, so each
    // holds a user file; what matters is that none is opened, changed or shown.
    decoys.write("root-file", users);
    decoys.write("other-file", users);
    own(decoys.path("other-file"), kOther);
    ::mkfifo(decoys.path("other-fifo").c_str(), 0666);
    own(decoys.path("other-fifo"), kOther);
    ::mkfifo(decoys.path("own-fifo").c_str(), 0666);
    own(decoys.path("own-fifo"), kAccount);
    ::chmod(decoys.dir().c_str(), 0755);
  }
  void plant(const std::string& name, const fs::path& target, uid_t link_owner) {
    fs::remove(board.path(name));
    fs::create_symlink(target, board.path(name));
    own(board.path(name), link_owner);
  }
};

TEST(RootRun, RefusesEveryPlantedLinkOfTheAccountsToAnotherOwnersFile) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  const std::string refused = ": link to a file of another owner, refused\n";
  const std::string not_regular = ": not a regular file\n";
  struct Decoy {
    const char* what;
    const char* name;  // in the decoys' directory, or a full path
    std::string reason;
  };
  const Decoy decoys[] = {
      {"root's file", "root-file", refused},
      {"another account's file", "other-file", refused},
      {"another account's FIFO", "other-fifo", refused},
      {"the account's own FIFO", "own-fifo", not_regular},
      {"a device", "/dev/zero", refused},
  };
  struct Target {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard output
  };
  const Target targets[] = {
      {"SFUSERS.DAT", kArgs, 3, " File Error or File Non-Existant!"},
      {"VORDALE.CFG", kArgs, 2, " Configuration File NOT Found!"},
      {"EXEMPT.TXT", kArgs, 0, " EXEMPTION LIST: NOT FOUND!"},
      {"VORDALE.UND", {"--undo"}, 7, ""},
  };
  for (const Target& t : targets) {
    for (const Decoy& d : decoys) {
      SCOPED_TRACE(std::string(t.name) + " linked by the account to " + d.what);
      AccountBoard b;
      const fs::path decoy = d.name[0] == '/' ? fs::path(d.name) : b.decoys.path(d.name);
      b.plant(t.name, decoy, kAccount);
      OpenWatch other_fifo(b.decoys.path("other-fifo"));
      OpenWatch own_fifo(b.decoys.path("own-fifo"));
      ASSERT_TRUE(other_fifo.ready() && own_fifo.ready());
      const auto root_mtime = fs::last_write_time(b.decoys.path("root-file"));
      const auto other_mtime = fs::last_write_time(b.decoys.path("other-file"));

      const Ran r = run_program(b.board.dir(), t.args);
      EXPECT_EQ(t.status, r.status) << readable(r.out) << r.err;
      EXPECT_NE(std::string::npos, r.out.find(t.says)) << readable(r.out);
      const std::string line = "vordale: " + b.board.path(t.name).string() + d.reason;
      EXPECT_NE(std::string::npos, r.err.find(line)) << r.err;
      EXPECT_EQ(std::string::npos, r.err.find(b.decoys.dir().string()))
          << "the link's target is named: " << r.err;
      EXPECT_EQ(0, other_fifo.opens() + own_fifo.opens()) << "a FIFO was opened";
      EXPECT_TRUE(b.users == read_bytes(b.decoys.path("root-file")));
      EXPECT_TRUE(b.users == read_bytes(b.decoys.path("other-file")));
      EXPECT_EQ(root_mtime, fs::last_write_time(b.decoys.path("root-file")));
      EXPECT_EQ(other_mtime, fs::last_write_time(b.decoys.path("other-file")));
    }
  }
}

TEST(RootRun, FollowsLinksThatRootOrTheFilesOwnerMade) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  struct Case {
    const char* what;
    std::function<void(AccountBoard&)> plant;
    int status;
  };
  const Case cases[] = {
      {"the account's link to its own user file",
       [](AccountBoard& b) {
         b.decoys.write("own-users", b.users);
         own(b.decoys.path("own-users"), kAccount);
         b.plant("SFUSERS.DAT", b.decoys.path("own-users"), kAccount);
       },
       0},
      {"root's link to the account's user file",
       [](AccountBoard& b) {
         b.decoys.write("own-users", b.users);
         own(b.decoys.path("own-users"), kAccount);
         b.plant("SFUSERS.DAT", b.decoys.path("own-users"), 0);
       },
       0},
      {"root's link to root's configuration",
       [](AccountBoard& b) {
         b.decoys.write("root-config", kConfig);
         b.plant("VORDALE.CFG", b.decoys.path("root-config"), 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountBoard b;
    c.plant(b);
    const Ran r = run_program(b.board.dir(), kArgs);
    EXPECT_EQ(c.status, r.status) << readable(r.out) << r.err;
    EXPECT_EQ("", r.err);
  }
}

// A configuration of the account's names only the account's own user file: not
// root's, not another board's, also by a path of its own choosing.
TEST(RootRun, TheAccountsConfigurationNamesOnlyTheAccountsUserFile) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  for (const uid_t owner : {uid_t{0}, kOther}) {
    SCOPED_TRACE(owner == 0 ? "root's user file" : "another board's user file");
    AccountBoard b;
    TempBoard other_board;
    other_board.write("SFUSERS.DAT", b.users);
    own(other_board.path("SFUSERS.DAT"), owner);
    b.board.write("VORDALE.CFG", other_board.dir().string() + "/" + kConfig);
    own(b.board.path("VORDALE.CFG"), kAccount);
    const Ran r = run_program(b.board.dir(), kArgs);
    EXPECT_EQ(3, r.status) << readable(r.out);
    EXPECT_NE(std::string::npos, r.out.find(" File Error or File Non-Existant!"));
    EXPECT_NE(std::string::npos,
              r.err.find("vordale: " + other_board.path("SFUSERS.DAT").string() +
                         ": link to a file of another owner, refused\n"))
        << r.err;
    EXPECT_TRUE(b.users == read_bytes(other_board.path("SFUSERS.DAT")));
  }
}

// The account hard-links a set-uid program as VORDALE.BBS: root's new bulletin is
// a plain file of the account's with read and write bits only.
TEST(RootRun, ANewBulletinNeverTakesSetUidBitsFromAHardLink) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  AccountBoard b;
  b.board.write("program",
                "\x7f"
                "ELF a set-uid program");
  own(b.board.path("program"), kAccount);
  ASSERT_EQ(0, ::chmod(b.board.path("program").c_str(), 04755));
  fs::create_hard_link(b.board.path("program"), b.board.path("VORDALE.BBS"));
  const Ran r = run_program(b.board.dir(), kArgs);
  EXPECT_EQ(0, r.status) << readable(r.out) << r.err;
  struct stat st {};
  ASSERT_EQ(0, ::lstat(b.board.path("VORDALE.BBS").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(1u, st.st_nlink);
  EXPECT_EQ(kAccount, st.st_uid);
  ASSERT_EQ(0, ::lstat(b.board.path("program").c_str(), &st));
  EXPECT_EQ(04755u, st.st_mode & 07777);
  EXPECT_EQ(
      "\x7f"
      "ELF a set-uid program",
      read_bytes(b.board.path("program")));
}

// The access ACL of `path` set as the kernel stores it (entries in the kernel's
// order: owner, named users, owning group, named groups, mask, others), so the test
// needs no tool of its own.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
void set_acl(const fs::path& path, const std::vector<AclEntry>& entries) {
  std::string bytes = {2, 0, 0, 0};
  for (const AclEntry& e : entries) {
    for (const uint32_t v : {uint32_t{e.tag}, uint32_t{e.perm}}) {
      bytes.push_back(static_cast<char>(v & 0xFF));
      bytes.push_back(static_cast<char>(v >> 8));
    }
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((e.id >> shift) & 0xFF));
    }
  }
  ASSERT_EQ(0, ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(),
                          bytes.size(), 0))
      << path << ": " << std::strerror(errno);
}
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08,
                   kMask = 0x10, kOtherEntry = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

// Root in a directory of root's that another account may write: nothing is read or
// run, one line on standard error, status 8. The sticky bit changes nothing, and a
// write granted by an ACL entry counts as one granted by the mode; root's own group
// and entries masked to no write do not.
TEST(RootRule, ARootDirectoryOthersMayWriteIsRefusedBeforeAnythingIsRead) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  struct Case {
    const char* what;
    mode_t mode;
    gid_t group;
    std::vector<AclEntry> acl;
    bool refused;
  };
  const Case cases[] = {
      {"1777, sticky and world-writable", 01777, 0, {}, true},
      {"1775 of the account's group", 01775, kAccount, {}, true},
      {"1770 of the account's group", 01770, kAccount, {}, true},
      {"0777", 0777, 0, {}, true},
      {"0775 of the account's group", 0775, kAccount, {}, true},
      {"an ACL entry user:4242:rwx",
       0755,
       0,
       {{kUserObj, 7, kNoId},
        {kUser, 7, kAccount},
        {kGroupObj, 5, kNoId},
        {kMask, 7, kNoId},
        {kOtherEntry, 5, kNoId}},
       true},
      {"an ACL entry group:4242:rwx",
       0755,
       0,
       {{kUserObj, 7, kNoId},
        {kGroupObj, 5, kNoId},
        {kGroup, 7, kAccount},
        {kMask, 7, kNoId},
        {kOtherEntry, 5, kNoId}},
       true},
      {"0775 of root's group", 0775, 0, {}, false},
      {"1755", 01755, 0, {}, false},
      {"an ACL entry user:4242:r-x",
       0755,
       0,
       {{kUserObj, 7, kNoId},
        {kUser, 5, kAccount},
        {kGroupObj, 5, kNoId},
        {kMask, 5, kNoId},
        {kOtherEntry, 5, kNoId}},
       false},
      {"user:4242:rwx masked to r-x",
       0755,
       0,
       {{kUserObj, 7, kNoId},
        {kUser, 7, kAccount},
        {kGroupObj, 5, kNoId},
        {kMask, 5, kNoId},
        {kOtherEntry, 5, kNoId}},
       false},
      {"an ACL entry user:0:rwx (root)",
       0755,
       0,
       {{kUserObj, 7, kNoId},
        {kUser, 7, 0},
        {kGroupObj, 5, kNoId},
        {kMask, 7, kNoId},
        {kOtherEntry, 5, kNoId}},
       false},
  };
  const std::vector<std::vector<std::string>> commands = {
      kArgs, {"-n", "20", "30", "15", "5"}, {"--undo"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(std::string(c.what) + ", vordale " + args[0]);
      TempBoard b;
      b.write("VORDALE.CFG", kConfig);
      b.write("SFUSERS.DAT", board_users(4));
      b.write("EXEMPT.TXT", "USER 3\r\n");
      ASSERT_EQ(0, ::chown(b.dir().c_str(), 0, c.group));
      ASSERT_EQ(0, ::chmod(b.dir().c_str(), c.mode));
      if (!c.acl.empty()) {
        set_acl(b.dir(), c.acl);
      }
      const Ran r = run_program(b.dir(), args);
      if (c.refused) {
        EXPECT_EQ(8, r.status) << readable(r.out) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_EQ("vordale: " + fs::canonical(b.dir()).string() +
                      ": a directory others may write, refused\n",
                  r.err);
        EXPECT_FALSE(fs::exists(b.path("VORDALE.BBS")));
        EXPECT_FALSE(fs::exists(b.path("VORDALE.UND")));
        EXPECT_TRUE(board_users(4) == b.read("SFUSERS.DAT"));
      } else {
        EXPECT_NE(8, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("refused")) << r.err;
      }
    }
  }
}

// The same ACL set by Debian's own tool, where it is installed: the program reads
// what setfacl writes.
TEST(RootRule, AnAclSetBySetfaclIsRead) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  if (run_program("/", {},
                  {"sh", "-c", "command -v setfacl >/dev/null && exit 0; exit 1"})
          .status != 0) {
    GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(4));
  ASSERT_EQ(0, ::chmod(b.dir().c_str(), 0755));
  const std::string acl = "user:" + std::to_string(kAccount) + ":rwx";
  ASSERT_EQ(0, run_program("/", {}, {"setfacl", "-m", acl, b.dir().string()}).status);
  const Ran r = run_program(b.dir(), kArgs);
  EXPECT_EQ(8, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(": a directory others may write, refused\n"));
}

// A board directory of the account's: root becomes the account before anything is
// opened, so the account's link to root's file opens as the account would open it
// (readable, not writable: status 4), and everything the run makes is the
// account's, in the directory's group (the account has no name here), so the
// account's own run after it replaces it all.
TEST(RootRule, InTheAccountsDirectoryRootBecomesTheAccount) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  AccountBoard b;
  ASSERT_EQ(0, ::chown(b.board.dir().c_str(), kAccount, kOther));
  const Ran first = run_program(b.board.dir(), kArgs);
  EXPECT_EQ(0, first.status) << readable(first.out) << first.err;
  for (const char* made : {"VORDALE.BBS", "VORDALE.UND"}) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(b.board.path(made).c_str(), &st)) << made;
    EXPECT_EQ(kAccount, st.st_uid) << made;
    EXPECT_EQ(kOther, st.st_gid) << made;
  }
  const std::vector<std::string> as_account = {
      "setpriv", "--reuid=" + std::to_string(kAccount),
      "--regid=" + std::to_string(kAccount), "--clear-groups"};
  const Ran owner_run = run_program(b.board.dir(), {"20", "15", "30", "5"}, as_account);
  EXPECT_EQ(0, owner_run.status) << readable(owner_run.out) << owner_run.err;
  const Ran undo = run_program(b.board.dir(), {"--undo"});
  EXPECT_EQ(0, undo.status) << readable(undo.out) << undo.err;

  AccountBoard planted;
  ASSERT_EQ(0, ::chown(planted.board.dir().c_str(), kAccount, kAccount));
  ::chmod(planted.decoys.path("root-file").c_str(), 0644);
  planted.plant("SFUSERS.DAT", planted.decoys.path("root-file"), kAccount);
  const Ran r = run_program(planted.board.dir(), kArgs);
  EXPECT_EQ(4, r.status) << readable(r.out) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Permission denied")) << r.err;
  EXPECT_TRUE(planted.users == read_bytes(planted.decoys.path("root-file")));
}

// A change of account that fails (root without the capabilities to change ids)
// ends the run before anything is read: status 8 and the reason.
TEST(RootRule, AFailedChangeOfAccountIsStatus8WithItsReason) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  AccountBoard b;
  ASSERT_EQ(0, ::chown(b.board.dir().c_str(), kAccount, kAccount));
  const Ran r = run_program(b.board.dir(), kArgs,
                            {"setpriv", "--bounding-set=-all", "--inh-caps=-all"});
  EXPECT_EQ(8, r.status) << readable(r.out) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "vordale: " + fs::canonical(b.board.dir()).string() +
          ": cannot act as its owner: uid 4242: setgroups: Operation not permitted\n",
      r.err);
  EXPECT_FALSE(fs::exists(b.board.path("VORDALE.BBS")));
}

// A child swaps the exemption list and the configuration between a regular file and
// a link to a FIFO while runs go: the FIFO is never opened.
TEST(RootRun, ANameSwappedWithALinkToAFifoDuringRunsNeverOpensTheFifo) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(3));
  b.write("EXEMPT.TXT", "USER 3\r\n");
  b.write("CFG.REGULAR", kConfig);
  b.write("EXEMPT.REGULAR", "USER 3\r\n");
  ASSERT_EQ(0, ::mkfifo(b.path("fifo").c_str(), 0666));
  fs::create_symlink(b.path("fifo"), b.path("CFG.LINK"));
  fs::create_symlink(b.path("fifo"), b.path("EXEMPT.LINK"));
  OpenWatch fifo(b.path("fifo"));
  ASSERT_TRUE(fifo.ready());
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    for (;;) {
      ::renameat2(AT_FDCWD, b.path("VORDALE.CFG").c_str(), AT_FDCWD,
                  b.path("CFG.LINK").c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, b.path("EXEMPT.TXT").c_str(), AT_FDCWD,
                  b.path("EXEMPT.LINK").c_str(), RENAME_EXCHANGE);
    }
  }
  // A fixed number of runs, whatever the machine's speed: each one meets the swap
  // at some point of its opens.
  int runs = 0;
  int opens = 0;
  while (runs < 100) {
    const Ran r = run_program(b.dir(), {"-n", "20", "30", "15", "5"});
    ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << readable(r.out);
    opens += fifo.opens();
    ++runs;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(0, opens) << "the FIFO was opened in " << runs << " runs";
}

// Started with its standard output closed where /dev/null cannot be opened (a bare
// chroot): no file the run opens takes descriptor 1, so the log never lands in the
// user file, and a closed standard output is no failure.
TEST(NoDevNull, TheLogNeverLandsInTheUserFile) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root (a mount namespace) and the built program";
  }
  if (run_program("/", {}, {"unshare", "-m", "true"}).status != 0) {
    GTEST_SKIP() << "unshare -m is not permitted here";
  }
  const std::string users = board_users(3000);
  TempBoard quiet;
  quiet.write("VORDALE.CFG", kConfig);
  quiet.write("SFUSERS.DAT", users);
  ASSERT_EQ(0, run_program(quiet.dir(), kArgs).status);
  for (const char* closing : {">&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    TempBoard b;
    b.write("VORDALE.CFG", kConfig);
    b.write("SFUSERS.DAT", users);
    const std::string script =
        "mount -t tmpfs none /dev && test ! -e /dev/null && exec \"$0\" " +
        std::string("20 30 15 5 ") + closing;
    // The shell is handed the program as $0; the run's words are in the script.
    const Ran r = run_program(
        b.dir(), {}, {"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(quiet.read("SFUSERS.DAT") == b.read("SFUSERS.DAT"))
        << "the user file is not what a quiet run makes of it";
    EXPECT_TRUE(b.read("VORDALE.BBS").value_or("").ends_with("\x05\x10\r\n"));
  }
}

// Ctrl-\ is an interrupt like Ctrl-C: the record in hand finished, the rest not
// checked, status 6, and no core.
TEST(Interrupted, SigquitStopsTheRunAtARecordBoundary) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(5000));
  b.write("VORDALE.BBS", "yesterday\r\n");
  RunningVordale run(b.dir(), kArgs, {.pipe_capacity = kStallPipe});
  ASSERT_TRUE(run.wait_until_stalled());
  run.send_signal(SIGQUIT);
  const RunResult r = run.finish();
  EXPECT_EQ(6, r.status);
  const size_t at = r.out.find(" INTERRUPTED AFTER RECORD ");
  ASSERT_NE(std::string::npos, at) << readable(r.out.substr(r.out.size() - 300));
  EXPECT_NE(std::string::npos, r.out.find(": THE REST WAS NOT CHECKED!\r\n", at));
  EXPECT_EQ("yesterday\r\n", b.read("VORDALE.BBS"));
}

// Without /proc (a bare chroot) files are still opened only when regular and, as
// root, links are still refused: the host then opens the checked name again without
// following a link and compares what opened with what was checked.
TEST(NoProc, TheRunGoesOnAndRootStillRefusesTheAccountsLinks) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root (a mount namespace) and the built program";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer itself needs /proc";
#endif
  if (run_program("/", {}, {"unshare", "-m", "true"}).status != 0) {
    GTEST_SKIP() << "unshare -m is not permitted here";
  }
  const std::vector<std::string> without_proc = {
      "unshare",
      "-m",
      "--propagation",
      "private",
      "sh",
      "-c",
      "umount -l /proc && test ! -e /proc/self && exec \"$0\" 20 30 15 5"};
  AccountBoard quiet;
  ASSERT_EQ(0, run_program(quiet.board.dir(), kArgs).status);
  AccountBoard b;
  const Ran r = run_program(b.board.dir(), {}, without_proc);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(quiet.board.read("SFUSERS.DAT") == b.board.read("SFUSERS.DAT"));

  AccountBoard planted;
  planted.plant("SFUSERS.DAT", planted.decoys.path("root-file"), kAccount);
  const Ran refused = run_program(planted.board.dir(), {}, without_proc);
  EXPECT_EQ(3, refused.status) << refused.err;
  EXPECT_TRUE(planted.users == read_bytes(planted.decoys.path("root-file")));
}

// A run lock the host cannot give (a share without locks: ENOLCK; a kernel without
// OFD locks whose flock fails too) is said on standard error and the run goes on.
TEST(RunLock, ALockTheHostCannotGiveIsSaidAndTheRunGoesOn) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  const std::vector<std::vector<std::string>> failing = {
      {"VORDALE_SHIM_OFD_ERRNO=" + std::to_string(ENOLCK)},
      {"VORDALE_SHIM_OFD_ERRNO=" + std::to_string(EINVAL),
       "VORDALE_SHIM_FLOCK_ERRNO=" + std::to_string(ENOLCK)},
  };
  for (std::vector<std::string> env : failing) {
    SCOPED_TRACE(env.back());
    env.push_back(std::string("LD_PRELOAD=") + LOCK_SHIM);
    env.push_back(kSanitizerPreload);
    TempBoard b;
    b.write("VORDALE.CFG", kConfig);
    b.write("SFUSERS.DAT", board_users(10));
    b.write("EXEMPT.TXT", "USER 3\r\n");
    const Ran r = run_program(b.dir(), kArgs, {}, env);
    EXPECT_EQ(0, r.status) << readable(r.out);
    EXPECT_EQ("vordale: " + fs::canonical(b.dir()).string() +
                  "/SFUSERS.DAT: no run lock: No locks available\n",
              r.err);
    EXPECT_NE(std::string::npos, r.out.find("USER 10 has been upgraded to level 30"));
  }
}

// While a run goes, /proc/locks shows its lock: an OFD lock on the one far byte of
// the user file, and no flock (which a network share makes a whole-file lock).
TEST(RunLock, AStalledRunHoldsAnOfdLockOnOneFarByte) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(5000));
  b.write("EXEMPT.TXT", "USER 3\r\n");
  struct stat st {};
  ASSERT_EQ(0, ::stat(b.path("SFUSERS.DAT").c_str(), &st));
  const std::string inode = [&st] {
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%llu ", major(st.st_dev),
                  minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return std::string(text);
  }();
  RunningVordale run(b.dir(), kArgs, {.pipe_capacity = kStallPipe});
  ASSERT_TRUE(run.wait_until_stalled());
  std::string ours;
  std::istringstream locks(read_bytes("/proc/locks").value_or(""));
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode) != std::string::npos) {
      ours += line + "\n";
    }
  }
  EXPECT_NE(std::string::npos, ours.find("OFDLCK ADVISORY  WRITE -1 " + inode +
                                         "9223372032559808512 9223372032559808512\n"))
      << ours;
  EXPECT_EQ(std::string::npos, ours.find("FLOCK")) << ours;
  EXPECT_EQ(0, run.finish().status);
}

// Where the kernel has no OFD locks (EINVAL), flock keeps a second run off, and the
// waiting run names the process that holds it.
TEST(RunLock, WithoutOfdLocksFlockKeepsASecondRunOff) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(10));
  b.write("EXEMPT.TXT", "USER 3\r\n");
  const int holder = ::open(b.path("SFUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  int out[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  const TempBoard caught;
  const fs::path err = caught.path("err");
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid =
      start_child({VORDALE_BIN, "20", "30", "15", "5"},
                  {.cwd = b.dir(),
                   .stdout_fd = out[1],
                   .stderr_fd = err_fd,
                   .env = {"VORDALE_SHIM_OFD_ERRNO=" + std::to_string(EINVAL),
                           std::string("LD_PRELOAD=") + LOCK_SHIM, kSanitizerPreload}});
  ::close(err_fd);
  ::close(out[1]);
  // Stalls until the run says it waits: it cannot go on while the flock is held.
  std::string said;
  char chunk[4096];
  ssize_t n = 0;
  while (said.find("WAITING FOR ANOTHER RUN") == std::string::npos &&
         (n = ::read(out[0], chunk, sizeof chunk)) > 0) {
    said.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_NE(std::string::npos,
            said.find(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END..."));
  ::close(holder);
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) {
    said.append(chunk, static_cast<size_t>(n));
  }
  ::close(out[0]);
  EXPECT_EQ(0, wait_for_child(pid).status);
  EXPECT_NE(std::string::npos, said.find("USER 10 has been upgraded to level 30"));
  EXPECT_EQ("vordale: " + fs::canonical(b.dir()).string() +
                "/SFUSERS.DAT: waiting for another run (process " +
                std::to_string(::getpid()) + ")\n",
            read_bytes(err));
}

}  // namespace
// The run lock held (here by the test itself, as another run would): `--wait=1`
// ends the run and the undo with the fixed line, the footer and status 8, nothing
// changed; the wait lasts until the limit is reached, however fast the machine.
TEST(RunLock, TheWaitsLimitEndsARunAndAnUndoWithStatus8) {
  if (!native_program()) {
    GTEST_SKIP() << "needs the built program";
  }
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(4));
  ASSERT_EQ(0, run_program(b.dir(), {"20", "30", "15", "5"}).status);
  const std::optional<std::string> before = b.read("SFUSERS.DAT");
  const int held = ::open(b.path("SFUSERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, held);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x7FFFFFFF00000000;
  lock.l_len = 1;
  ASSERT_EQ(0, ::fcntl(held, F_OFD_SETLK, &lock));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--wait=1", "20", "15", "30", "5"},
        std::vector<std::string>{"--wait=1", "--undo"}}) {
    SCOPED_TRACE(args[1]);
    const auto start = std::chrono::steady_clock::now();
    const Ran r = run_program(b.dir(), args);
    EXPECT_LE(std::chrono::seconds(1), std::chrono::steady_clock::now() - start);
    EXPECT_EQ(8, r.status) << readable(r.out) << r.err;
    EXPECT_NE(
        std::string::npos,
        r.out.find(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n"
                   " ERROR: ANOTHER RUN HELD SFUSERS.DAT FOR 1 SECONDS: NOTHING WAS "
                   "CHANGED!\r\n"))
        << readable(r.out);
    EXPECT_TRUE(before == b.read("SFUSERS.DAT"));
  }
  ::close(held);
}

// VORDALE.UND as root: only a journal of root's or of the user file's owner is used.
// The account's journal, planted as a file or through its own link to its own file
// (which the link rule lets by), counts as missing; so does another account's; and
// one that names a record beyond the user file, or one whose record number would
// overflow an offset, is damaged: nothing is written.
TEST(RootRun, APlantedOrOverflowingJournalIsNeverApplied) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root and the built program";
  }
  // The board is root's here; the first run makes a true journal of root's.
  struct Case {
    const char* what;
    std::function<void(AccountBoard&, const std::string& journal)> plant;
    int status;
    std::string says;  // on standard output
    std::string err;   // on standard error
  };
  const auto edited = [](std::string journal, const std::string& record) {
    const size_t at = journal.find("RECORD ");
    const size_t end = journal.find(' ', at + 7);
    return journal.replace(at + 7, end - at - 7, record);
  };
  const Case cases[] = {
      {"the account's own journal",
       [](AccountBoard& b, const std::string& journal) {
         b.board.write("VORDALE.UND", journal);
         own(b.board.path("VORDALE.UND"), kAccount);
       },
       7, " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!",
       "VORDALE.UND: journal of another owner, refused\n"},
      {"the account's link to its own journal",
       [](AccountBoard& b, const std::string& journal) {
         b.decoys.write("own-journal", journal);
         own(b.decoys.path("own-journal"), kAccount);
         b.plant("VORDALE.UND", b.decoys.path("own-journal"), kAccount);
       },
       7, " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!",
       "VORDALE.UND: journal of another owner, refused\n"},
      {"a record beyond the user file",
       [&](AccountBoard& b, const std::string& journal) {
         b.board.write("VORDALE.UND", edited(journal, "13"));
       },
       5, " ERROR: VORDALE.UND IS DAMAGED AT LINE", "damaged at line"},
      {"a record number that overflows the offset",
       [&](AccountBoard& b, const std::string& journal) {
         b.board.write("VORDALE.UND", edited(journal, "6910208891103895527"));
       },
       5, " ERROR: VORDALE.UND IS DAMAGED AT LINE", "damaged at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountBoard b;
    for (const char* name : {"VORDALE.CFG", "SFUSERS.DAT", "EXEMPT.TXT"}) {
      own(b.board.path(name), 0);
    }
    ASSERT_EQ(0, run_program(b.board.dir(), kArgs).status);
    const std::optional<std::string> journal = b.board.read("VORDALE.UND");
    ASSERT_TRUE(journal.has_value());
    fs::remove(b.board.path("VORDALE.UND"));
    c.plant(b, *journal);
    const std::optional<std::string> users = b.board.read("SFUSERS.DAT");
    const Ran r = run_program(b.board.dir(), {"--undo"});
    EXPECT_EQ(c.status, r.status) << readable(r.out) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.says)) << readable(r.out);
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    EXPECT_TRUE(users == b.board.read("SFUSERS.DAT"));
  }
}

// Leases: a file another process holds a lease on is never waited for. Leftover new
// files of killed runs are removed by name without being opened (their leases are
// never broken), at most 16 in one run; a leased user file is busy: refused at once.
// (Each run is bounded by `timeout`, far below the kernel's 45 s lease break.)
int g_lease_breaks = 0;
extern "C" void count_lease_break(int) {
  ++g_lease_breaks;
}

TEST(RootRun, LeasesAreNeverWaitedForAndLeftoversNeverOpened) {
  if (!running_as_root() || !native_program()) {
    GTEST_SKIP() << "needs root (leases on files of any owner) and the built program";
  }
  struct sigaction act {};
  struct sigaction old {};
  act.sa_handler = count_lease_break;
  act.sa_flags = SA_RESTART;  // the wait for each run goes on
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(0, ::sigaction(SIGIO, &act, &old));
  g_lease_breaks = 0;
  TempBoard b;
  b.write("VORDALE.CFG", kConfig);
  b.write("SFUSERS.DAT", board_users(4));
  // Processes that are gone: numbers above any the kernel hands out.
  std::vector<int> leases;
  for (int n = 0; n < 20; ++n) {
    const std::string name = ".VORDALE.BBS." + std::to_string(4194304 + n) + ".new";
    b.write(name, "leftover");
    const int fd = ::open(b.path(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::fcntl(fd, F_SETLEASE, F_WRLCK)) << std::strerror(errno);
    leases.push_back(fd);
  }
  const auto leftovers = [&b] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(b.dir())) {
      count += entry.path().filename().string().starts_with(".VORDALE.BBS.") ? 1 : 0;
    }
    return count;
  };
  const Ran first = run_program(b.dir(), kArgs, {"timeout", "20"});
  EXPECT_EQ(0, first.status) << readable(first.out) << first.err;
  EXPECT_EQ(4, leftovers());
  const Ran second = run_program(b.dir(), kArgs, {"timeout", "20"});
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_EQ(0, leftovers());
  EXPECT_EQ(0, g_lease_breaks) << "a leftover was opened";

  const std::optional<std::string> before = b.read("SFUSERS.DAT");
  const int users = ::open(b.path("SFUSERS.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, users);
  ASSERT_EQ(0, ::fcntl(users, F_SETLEASE, F_WRLCK)) << std::strerror(errno);
  const Ran busy = run_program(b.dir(), kArgs, {"timeout", "20"});
  EXPECT_EQ(3, busy.status) << readable(busy.out) << busy.err;
  EXPECT_NE(
      std::string::npos,
      busy.err.find("SFUSERS.DAT: busy: another process holds a lease on it, refused"))
      << busy.err;
  ::fcntl(users, F_SETLEASE, F_UNLCK);
  ::close(users);
  EXPECT_TRUE(before == b.read("SFUSERS.DAT"));
  for (const int fd : leases) {
    ::close(fd);
  }
  ::sigaction(SIGIO, &old, nullptr);
}

}  // namespace vordale::testing
