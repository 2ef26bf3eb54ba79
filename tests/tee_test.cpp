// `vordale ... | tee log` on a real terminal: the program draws its console on the
// terminal while a real tee copies its standard output there too. What the terminal
// shows must be in program order, so the console waits until tee has taken the
// lines before each drawing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_runner.h"
#include "child_process.h"
#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

// What a terminal of 80 x 30 showed of `command` run by sh on it, as its
// controlling terminal. It answers a question for the cursor's row as a fresh
// terminal does: row 1.
std::string shown_on_terminal(const TempBoard& board, const std::string& command) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 30;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  // The child's copies on 0-2 are its only ones.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const pid_t pid =
      start_child({"/bin/sh", "-c", command, VORDALE_BIN},
                  {.cwd = board.dir(),
                   .stdin_fd = slave,
                   .stdout_fd = slave,
                   .stderr_fd = slave,
                   .controlling_terminal = slave,
                   .env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8"},
                   .clean_env = true});
  ::close(slave);
  std::string shown;
  char chunk[4096];
  bool answered = false;
  for (;;) {
    pollfd ready{.fd = master, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(kHang.count())) <= 0) {
      break;
    }
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) {
      break;  // EIO: everything on the terminal has ended
    }
    shown.append(chunk, static_cast<size_t>(n));
    if (!answered && shown.find("\x1b[6n") != std::string::npos) {
      [[maybe_unused]] const ssize_t typed = ::write(master, "\x1b[1;1R", 6);
      answered = true;
    }
  }
  ::close(master);
  wait_for_child(pid);
  return shown;
}

TEST(Tee, TheTerminalShowsTheLogAndTheConsoleInProgramOrder) {
  if (!native_program() || std::system("command -v tee >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs the built program and tee";
  }
  TempBoard board;
  mkusers::UserList list;
  for (int n = 1; n <= 40; ++n) {
    list.users.push_back({.name = "USER " + std::to_string(n),
                          .level = 20,
                          .uploads = n % 3 == 0 ? 1 : 9,
                          .downloads = n % 3 == 0 ? 9 : 1,
                          .name_len = {}});
  }
  const std::string users = mkusers::build_user_file(list);
  board.write("VORDALE.CFG", "\r\nY\r\nY\r\nN\r\nN\r\n1\r\nKeep your ratio!\r\n");
  board.write("EXEMPT.TXT", "USER 2\r\n");
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    board.write("SFUSERS.DAT", users);
    const std::string shown =
        shown_on_terminal(board, "exec \"$0\" 20 30 15 5 | tee log");
    const size_t first_line = shown.find(" EXEMPTION LIST: ACTIVE!");
    const size_t found = shown.find(" SFUSERS.DAT File Found!");
    const size_t banner = shown.find("╔");
    const size_t last_line = shown.find("USER 40 has been");
    const size_t footer = shown.find("╔", banner + 1);
    ASSERT_NE(std::string::npos, footer) << readable(shown);
    ASSERT_NE(std::string::npos, last_line) << readable(shown);
    EXPECT_LT(first_line, banner) << readable(shown.substr(0, 400));
    EXPECT_LT(found, banner) << readable(shown.substr(0, 400));
    EXPECT_LT(last_line, footer) << "the footer came before the last result line";
    EXPECT_EQ(std::string::npos, shown.find("\x1b[2J")) << "the rows were known";
  }
}

// A failure's reason on standard error reaches the terminal after the lines that
// standard output printed before it, though those go the long way round through the
// pipe and tee; and a message that standard output left without its line end
// ("ERROR OPENING FILE!!!") does not run on into the reason.
TEST(Tee, AReasonComesAfterTheLinesBeforeItOnALineOfItsOwn) {
  if (!native_program() || std::system("command -v tee >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs the built program and tee";
  }
  TempBoard board;
  mkusers::UserList list;
  list.users.push_back(
      {.name = "JOHN SMITH", .level = 20, .uploads = 1, .downloads = 1, .name_len = {}});
  board.write("VORDALE.CFG", "\r\nN\r\nY\r\nN\r\nN\r\n0\r\n");
  board.write("SFUSERS.DAT", mkusers::build_user_file(list));
  // A user file the run may read but not write; root may write any, so the run is
  // made as another account then.
  ASSERT_EQ(0, ::chmod(board.path("SFUSERS.DAT").c_str(), 0444));
  std::string start = "exec \"$0\"";
  if (running_as_root()) {
    ASSERT_EQ(0, ::chown(board.dir().c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chown(board.path("SFUSERS.DAT").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chown(board.path("VORDALE.CFG").c_str(), 65534, 65534));
    start = "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\"";
  }
  // Every line end reaches the terminal as CR CR LF: the program's CR LF, and the
  // terminal's own CR before each LF.
  const std::string reason =
      "\r\r\nvordale: " + std::filesystem::canonical(board.dir()).string() +
      "/SFUSERS.DAT: Permission denied\r\n";
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    const std::string shown =
        shown_on_terminal(board, start + " 20 30 15 5 | tee /dev/null");
    EXPECT_NE(std::string::npos,
              shown.find(" SFUSERS.DAT File Found!\r\r\nERROR OPENING FILE!!!" + reason))
        << readable(shown);
  }
  // A message that ends its line gets no empty line before the reason.
  ASSERT_EQ(0, ::chmod(board.path("SFUSERS.DAT").c_str(), 0000));
  ASSERT_EQ(0, ::rename(board.path("SFUSERS.DAT").c_str(), board.path("GONE").c_str()));
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("missing, run " + std::to_string(attempt + 1));
    const std::string shown =
        shown_on_terminal(board, start + " 20 30 15 5 | tee /dev/null");
    EXPECT_NE(std::string::npos,
              shown.find("correct!!\r\r\nvordale: " +
                         std::filesystem::canonical(board.dir()).string() +
                         "/SFUSERS.DAT: No such file or directory\r\n"))
        << readable(shown);
  }
}

}  // namespace
}  // namespace vordale::testing
