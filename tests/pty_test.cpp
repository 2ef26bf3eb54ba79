// The program on a pseudo-terminal of the test's own, as on a sysop's xterm: the
// bytes that reach the terminal are checked as bytes (the C locale, a narrow window,
// NO_COLOR, a log piped through `tee`), and the same bytes are played into xterm.js,
// an emulator that paints a row scrolling in with the background in force and keeps
// no erased screen in its scrollback, as xterm does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_runner.h"
#include "child_process.h"
#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

struct PtyRun {
  std::string tty;   // every byte the terminal received
  std::string pipe;  // standard output, when it went to a pipe
  // Whenever the terminal got bytes: how many it had then, and how many bytes
  // standard output had put into its pipe by that moment.
  std::vector<std::pair<size_t, size_t>> marks;
  int status = -1;
  // With a late cursor answer: what the program left on the terminal's input, and
  // whether it put the terminal's echo and line editing back.
  std::string left_on_input;
  bool modes_put_back = false;
};

// How the test's terminal answers the program's question for the cursor's row
// (ESC[6n), as a terminal does on its input with ESC[row;1R.
struct CursorAnswer {
  enum class When {
    kNever,  // a terminal that does not answer
    kAtOnce,
    // Only once the program has given up waiting and cleared the screen without
    // it, as a terminal under load may answer; the program is then kept from
    // ending (its standard output pipe is not read) until the answer was given.
    kLate,
  };
  When when = When::kNever;
  int row = 1;
  // Look afterwards at what was left on the terminal's input and at its modes (the
  // run's end is then the end of its standard output, which must be a pipe).
  bool look_at_input = false;
};

// Waits until `pid` has taken the signal sent to it (it is no longer pending).
bool wait_until_taken(pid_t pid, int signal_number) {
  const uint64_t bit = uint64_t{1} << (signal_number - 1);
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
      return false;
    }
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
        pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) {
      return true;
    }
    std::this_thread::yield();
  }
}

// Runs `command` (a program's path, then its arguments) in `board` on a new terminal
// of `cols` x `rows`, its controlling terminal; standard output on it too, or on a
// pipe (`| tee`). With `ctrl_c` set, that many Ctrl-C are typed once five result
// lines have been shown; or, with standard output on a pipe and the terminal's
// input looked at after, that many SIGINT once the banner is drawn, each taken by
// the run before the next (the pipe is not read until then, so the run cannot end
// before). A late cursor answer needs standard output on a pipe.
PtyRun run_command_on_pty(const TempBoard& board, std::vector<std::string> argv_text,
                          int cols, int rows, const std::vector<std::string>& env,
                          bool stdout_piped, int ctrl_c = 0,
                          const CursorAnswer& answer = {}) {
  const bool late = answer.when == CursorAnswer::When::kLate;
  const bool keep_terminal = late || answer.look_at_input;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  // The child's copies on 0-2 are its only ones.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int out_pipe[2] = {-1, -1};
  if (stdout_piped && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), env.begin(), env.end());
  const pid_t pid =
      start_child(argv_text, {.cwd = board.dir(),
                              .stdin_fd = slave,
                              .stdout_fd = stdout_piped ? out_pipe[1] : slave,
                              .stderr_fd = slave,
                              .controlling_terminal = slave,
                              .env = env_text,
                              .clean_env = true});
  // To see afterwards what was left on its input the test keeps the terminal open:
  // the run's end is then the end of its standard output.
  if (!keep_terminal) {
    ::close(slave);
  }
  if (stdout_piped) {
    ::close(out_pipe[1]);
  }
  PtyRun run;
  char chunk[4096];
  bool tty_open = true;
  bool pipe_open = stdout_piped;
  bool answered = answer.when == CursorAnswer::When::kNever;
  const std::string report = "\x1b[" + std::to_string(answer.row) + ";1R";
  while ((tty_open && !keep_terminal) || pipe_open) {
    pollfd fds[2] = {
        {.fd = master, .events = POLLIN, .revents = 0},
        {.fd =
             pipe_open && answered && (ctrl_c == 0 || !keep_terminal) ? out_pipe[0] : -1,
         .events = POLLIN,
         .revents = 0}};
    if (::poll(fds, 2, static_cast<int>(kHang.count())) <= 0) {
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n <= 0) {
        tty_open = false;  // EIO: the program and its terminal are gone
      } else {
        run.tty.append(chunk, static_cast<size_t>(n));
        const size_t asked = run.tty.find("\x1b[6n");
        if (!answered && asked != std::string::npos &&
            (!late || run.tty.find("\x1b[H", asked) != std::string::npos)) {
          [[maybe_unused]] const ssize_t typed =
              ::write(master, report.data(), report.size());
          answered = true;
        }
        if (ctrl_c > 0 && keep_terminal && run.tty.find("╔") != std::string::npos) {
          // Each request taken before the next is made, so none merges into another.
          for (; ctrl_c > 0; --ctrl_c) {
            ::kill(pid, SIGINT);
            EXPECT_TRUE(wait_until_taken(pid, SIGINT));
          }
        } else if (ctrl_c > 0 && occurrences(run.tty, "has been") >= 5) {
          const std::string keys(static_cast<size_t>(ctrl_c), '\x03');
          [[maybe_unused]] const ssize_t typed =
              ::write(master, keys.data(), keys.size());
          ctrl_c = 0;
        }
        int queued = 0;
        if (pipe_open) {
          ::ioctl(out_pipe[0], FIONREAD, &queued);
        }
        run.marks.emplace_back(run.tty.size(),
                               run.pipe.size() + static_cast<size_t>(queued));
      }
    }
    if (pipe_open && fds[1].revents != 0) {
      const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
      if (n <= 0) {
        pipe_open = false;
      } else {
        run.pipe.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  if (stdout_piped) {
    ::close(out_pipe[0]);
  }
  run.status = wait_for_child(pid).status;
  if (keep_terminal) {
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n = 0; (n = ::read(master, chunk, sizeof chunk)) > 0;) {
      run.tty.append(chunk, static_cast<size_t>(n));
    }
    termios modes{};
    ::tcgetattr(slave, &modes);
    run.modes_put_back = (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    ::tcsetattr(slave, TCSANOW, &modes);
    for (ssize_t n = 0; (n = ::read(slave, chunk, sizeof chunk)) > 0;) {
      run.left_on_input.append(chunk, static_cast<size_t>(n));
    }
    ::close(slave);
  }
  ::close(master);
  return run;
}

const std::vector<std::string> kArgs = {"20", "30", "15", "5"};

// The built program on a fresh terminal, which answers a question for the cursor's
// row as a fresh terminal does (row 1), unless told otherwise.
PtyRun run_on_pty(const TempBoard& board, const std::vector<std::string>& args, int cols,
                  int rows, const std::vector<std::string>& env, bool stdout_piped,
                  const CursorAnswer& answer = {CursorAnswer::When::kAtOnce, 1}) {
  std::vector<std::string> command = {VORDALE_BIN};
  command.insert(command.end(), args.begin(), args.end());
  return run_command_on_pty(board, command, cols, rows, env, stdout_piped, 0, answer);
}

void make_board(const TempBoard& board) {
  board.write("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n2\r\nFooter one\r\nFooter two\r\n");
  // A name with 0x9A (Ü in CP437, a C1 control in Latin-1) and one with an ESC.
  const auto list = mkusers::parse_user_list(
      "JOHN SMITH | 20 | 10 | 30\n"
      "J\\x9aRGEN | 20 | 2 | 15\n"
      "ESC\\x1b[2JNAME | 20 | 1 | 1\n");
  board.write("SFUSERS.DAT", mkusers::build_user_file(*list.list));
}

size_t sgr_count(const std::string& bytes) {
  size_t n = 0;
  for (size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 2)) {
    size_t end = at + 2;
    while (end < bytes.size() &&
           ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) {
      ++end;
    }
    n += end < bytes.size() && bytes[end] == 'm' ? 1 : 0;
  }
  return n;
}

TEST(Pty, CLocaleGetsOnlyAsciiAndAnAsciiFrame) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  for (const char* locale : {"LANG=C", "LC_ALL=POSIX", "LANG=de_DE.ISO-8859-1"}) {
    SCOPED_TRACE(locale);
    TempBoard board;
    make_board(board);
    const PtyRun r = run_on_pty(board, kArgs, 80, 30, {"TERM=xterm", locale}, false);
    EXPECT_EQ(0, r.status);
    for (size_t i = 0; i < r.tty.size(); ++i) {
      ASSERT_LT(static_cast<uint8_t>(r.tty[i]), 0x80) << "byte " << i;
    }
    EXPECT_NE(std::string::npos, r.tty.find("+" + std::string(71, '=') + "+"));
    EXPECT_NE(std::string::npos, r.tty.find(" VORDALE Version 1.20"));
    EXPECT_NE(std::string::npos, r.tty.find("J?RGEN has been degraded to level 15"));
    EXPECT_NE(std::string::npos, r.tty.find("ESC?[2JNAME has been upgraded"));
  }
}

TEST(Pty, UtfEightLocaleKeepsTheGlyphs) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  make_board(board);
  const PtyRun r =
      run_on_pty(board, kArgs, 80, 30, {"TERM=xterm", "LANG=C.UTF-8"}, false);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.tty.find("╔═══"));
  EXPECT_NE(std::string::npos, r.tty.find("JÜRGEN has been degraded"));
  EXPECT_NE(std::string::npos, r.tty.find("ESC?[2JNAME"));
}

TEST(Pty, ANarrowWindowGetsNoDrawingButTheLines) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  make_board(board);
  const PtyRun r =
      run_on_pty(board, kArgs, 60, 30, {"TERM=xterm", "LANG=C.UTF-8"}, false);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string::npos, r.tty.find('\x1b')) << "no clear, no colour, no frame";
  EXPECT_EQ(std::string::npos, r.tty.find("═"));
  EXPECT_NE(std::string::npos, r.tty.find("JOHN SMITH has been upgraded to level 30"));
  EXPECT_NE(std::string::npos, r.tty.find("ESC?[2JNAME"));
}

// Standard error on the sysop's terminal is ASCII: a path in VORDALE.CFG holding
// controls (C0, DEL, C1 raw or UTF-8 encoded) reaches it as escapes, with the
// console drawing and with standard output on the terminal or on a pipe, in a C
// and a UTF-8 locale.
TEST(Pty, StandardErrorWritesAPathsControlsAsEscapes) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  struct Case {
    std::string dir;      // the folder named on line 1 of VORDALE.CFG
    std::string escaped;  // as standard error writes it
  } cases[] = {
      {"\x1b]0;PWNED\x07\x1b[2J", "\\x1B]0;PWNED\\x07\\x1B[2J"},  // C0
      {"DEL\x7fTAB\tBS\x08", "DEL\\x7FTAB\\x09BS\\x08"},          // DEL, TAB, backspace
      {"\x9b"
       "5n\x9d"
       "0;X\x9c",
       "\\x9B5n\\x9D0;X\\x9C"},  // C1, raw
      {"\xc2\x9b"
       "5n\xc2\x9d"
       "0;X\xc2\x9c",  // C1 in UTF-8
       "\\xC2\\x9B5n\\xC2\\x9D0;X\\xC2\\x9C"},
      {"back\\slash", "back\\x5Cslash"},
  };
  for (const Case& c : cases) {
    for (const bool piped : {false, true}) {
      for (const char* lang : {"LANG=C", "LANG=C.UTF-8"}) {
        SCOPED_TRACE(c.escaped + (piped ? ", piped, " : ", ") + lang);
        TempBoard board;
        board.write("VORDALE.CFG", c.dir + "/\r\nN\r\nY\r\nN\r\nN\r\n0\r\n");
        const PtyRun r = run_on_pty(board, kArgs, 80, 30, {"TERM=xterm", lang}, piped);
        EXPECT_EQ(3, r.status);
        const std::string line =
            "vordale: " + std::filesystem::canonical(board.dir()).string() + "/" +
            c.escaped + "/SFUSERS.DAT: No such file or directory\r\n";
        EXPECT_NE(std::string::npos, r.tty.find(line)) << readable(r.tty);
        const size_t at = r.tty.find("vordale: ");
        ASSERT_NE(std::string::npos, at);
        for (const char byte : r.tty.substr(at)) {
          EXPECT_TRUE((byte >= 0x20 && byte <= 0x7E) || byte == '\r' || byte == '\n')
              << "byte " << int{static_cast<unsigned char>(byte)};
        }
      }
    }
  }
}

// The clear scrolls off only the rows in use: the program asks the terminal for the
// cursor's row and sends that many line feeds from the last row; a terminal that
// does not answer gets the whole screen's, as before. It asks only where standard
// input is the terminal and the run is in its foreground.
TEST(Pty, TheClearScrollsOffOnlyTheRowsDownToTheCursor) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  const auto clear = [](int scrolled) {
    std::string bytes = "\x1b[30;1H";
    for (int n = 0; n < scrolled; ++n) {
      bytes += "\r\n";  // the terminal's own CR before each LF
    }
    return bytes + "\x1b[H";
  };
  struct Case {
    const char* what;
    std::string shell;  // how sh starts the program ("$0" is the program)
    CursorAnswer answer;
    bool asked;
    std::string cleared;
  } cases[] = {
      {"an answer",
       "exec \"$0\" 20 30 15 5",
       {CursorAnswer::When::kAtOnce, 5},
       true,
       clear(5)},
      {"the cursor on the last row",
       "exec \"$0\" 20 30 15 5",
       {CursorAnswer::When::kAtOnce, 30},
       true,
       clear(30)},
      {"no answer", "exec \"$0\" 20 30 15 5", {}, true, clear(30)},
      {"standard input elsewhere",
       "exec \"$0\" 20 30 15 5 </dev/null",
       {CursorAnswer::When::kAtOnce, 5},
       false,
       clear(30)},
      {"a background job",
       "set -m; \"$0\" 20 30 15 5 & wait",
       {CursorAnswer::When::kAtOnce, 5},
       false,
       clear(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    make_board(board);
    const PtyRun r =
        run_command_on_pty(board, {"/bin/sh", "-c", c.shell, VORDALE_BIN}, 80, 30,
                           {"TERM=xterm", "LANG=C.UTF-8"}, false, 0, c.answer);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.asked, r.tty.find("\x1b[6n") != std::string::npos) << readable(r.tty);
    EXPECT_NE(std::string::npos, r.tty.find(c.cleared + " SFUSERS.DAT File Found!"))
        << readable(r.tty.substr(0, 300));
    EXPECT_EQ(std::string::npos, r.tty.find("\x1b[2J")) << "the rows were known";
  }
}

// An answer that comes after the program stopped waiting for it (a terminal under
// load, a slow link) is still taken off the terminal's input, never left for the
// shell to read as typed text, and echo and line editing are put back. The program
// is held (its standard output pipe full and not read) until the answer was given.
TEST(Pty, ALateCursorAnswerIsStillTakenOffTheTerminal) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  board.write("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n1\r\nFooter\r\n");
  // More result lines than a pipe holds.
  board.write("SFUSERS.DAT",
              mkusers::build_user_file(mkusers::random_board(4000, 7, 20)));
  for (const CursorAnswer::When when :
       {CursorAnswer::When::kLate, CursorAnswer::When::kNever}) {
    SCOPED_TRACE(when == CursorAnswer::When::kLate ? "late" : "never");
    const PtyRun r =
        run_command_on_pty(board, {VORDALE_BIN, "20", "20", "20", "5"}, 80, 30,
                           {"TERM=xterm", "LANG=C.UTF-8"}, true, 0, {when, 7, true});
    EXPECT_EQ(0, r.status);
    ASSERT_NE(std::string::npos, r.tty.find("\x1b[6n"));
    EXPECT_GT(r.pipe.size(), size_t{1} << 16);
    EXPECT_EQ("", r.left_on_input) << "left for the shell to read";
    EXPECT_TRUE(r.modes_put_back) << "echo and line editing left off";
  }
}

// A second interrupt ends the run at once, also while it awaits a cursor answer
// with echo and line editing off: they are put back first, so the sysop's shell
// does not come back blind.
TEST(Pty, ASecondInterruptWhileAnAnswerIsAwaitedPutsTheModesBack) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  board.write("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n1\r\nFooter\r\n");
  board.write("SFUSERS.DAT",
              mkusers::build_user_file(mkusers::random_board(4000, 7, 20)));
  const PtyRun r = run_command_on_pty(board, {VORDALE_BIN, "20", "20", "20", "5"}, 80, 30,
                                      {"TERM=xterm", "LANG=C.UTF-8"}, true, 2,
                                      {CursorAnswer::When::kNever, 1, true});
  EXPECT_EQ(128 + SIGINT, r.status);
  ASSERT_NE(std::string::npos, r.tty.find("\x1b[6n"));
  EXPECT_TRUE(r.modes_put_back) << "echo and line editing left off";
}

// --help and --version are answers, not runs: on the sysop's own terminal they
// neither clear the screen (it stays as it was, nothing scrolled away) nor draw.
TEST(Pty, HelpAndVersionNeitherClearNorDraw) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  make_board(board);
  const std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8"};
  for (const char* word : {"--help", "-h", "/?", "--version"}) {
    SCOPED_TRACE(word);
    const PtyRun r = run_on_pty(board, {word}, 80, 30, env, false);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string::npos, r.tty.find('\x1b')) << "no clear, no colour, no banner";
    EXPECT_EQ(std::string::npos, r.tty.find("═"));
    const std::string first =
        word == std::string("--version") ? "vordale 1.20" : " VORDALE Version 1.20";
    const size_t at = r.tty.find(first);
    ASSERT_NE(std::string::npos, at);
    EXPECT_GE(2u,
              static_cast<size_t>(std::count(r.tty.begin(), r.tty.begin() + at, '\n')))
        << "blank lines before the answer";
  }
  // The usage screen of a run is shown on a cleared screen, as before.
  const PtyRun usage = run_on_pty(board, {}, 80, 30, env, false);
  EXPECT_EQ(1, usage.status);
  EXPECT_NE(std::string::npos, usage.tty.find('\x1b'));
}

TEST(Pty, NoColorSendsNoColourButTheFrames) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  make_board(board);
  const PtyRun r = run_on_pty(board, kArgs, 80, 30,
                              {"TERM=xterm", "LANG=C.UTF-8", "NO_COLOR=1"}, false);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, sgr_count(r.tty));
  EXPECT_NE(std::string::npos, r.tty.find("╔═══"));
  // An empty NO_COLOR means colours.
  const PtyRun coloured = run_on_pty(board, kArgs, 80, 30,
                                     {"TERM=xterm", "LANG=C.UTF-8", "NO_COLOR="}, false);
  EXPECT_GT(sgr_count(coloured.tty), 0u);
}

// `vordale ... | tee log`: the log's lines reach their pipe before the console draws
// the footer, so a tee on the same screen shows them in program order.
TEST(Pty, APipedLogIsFlushedBeforeEachConsoleDrawing) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  TempBoard board;
  make_board(board);
  const PtyRun r = run_on_pty(board, kArgs, 80, 30, {"TERM=xterm", "LANG=C.UTF-8"}, true);
  EXPECT_EQ(0, r.status);
  const size_t banner = r.tty.find("╔");
  const size_t footer = r.tty.find("╔", banner + 1);
  ASSERT_NE(std::string::npos, footer) << readable(r.tty);
  const std::string first_result = "JOHN SMITH has been upgraded to level 30\r\n";
  const size_t needed = r.pipe.find(first_result);
  ASSERT_NE(std::string::npos, needed);
  for (const auto& [tty_bytes, piped] : r.marks) {
    if (tty_bytes > footer) {
      EXPECT_GE(piped, needed + first_result.size())
          << "the footer was drawn while the result lines were still in the buffer";
      break;
    }
  }
  // And the banner after the first message.
  for (const auto& [tty_bytes, piped] : r.marks) {
    if (tty_bytes > banner) {
      EXPECT_GE(piped, std::string(" SFUSERS.DAT File Found!\r\n").size());
      break;
    }
  }
}

// What xterm.js shows after the bytes: the rows of the buffer with their background
// flags, after `before` was on the screen.
struct XtermScreen {
  size_t scrollback = 0;
  std::vector<std::string> flags;  // "1" where a cell has a background of its own
  std::vector<std::string> text;
  // Each row's runs of cells alike, "FIRST-LAST:FG/BG" ("d" the terminal's own
  // colour, "pN" its palette's N, "RRGGBB" a 24-bit one), separated by spaces.
  std::vector<std::string> colours;
};

std::optional<XtermScreen> play_in_xterm(const std::string& bytes, int cols, int rows,
                                         const std::string& before) {
  const TempBoard work;
  work.write("bytes", bytes);
  work.write("before", before);
  const std::string command =
      "node '" XTERM_DIR "/screen.js' " + std::to_string(cols) + " " +
      std::to_string(rows) + " '" + work.path("bytes").string() + "' '" +
      work.path("before").string() + "' > '" + work.path("screen").string() + "'";
  if (std::system(command.c_str()) != 0) {
    return std::nullopt;
  }
  std::istringstream in(work.read("screen").value_or(""));
  XtermScreen screen;
  std::string line;
  std::getline(in, line);
  screen.scrollback = std::stoul(line.substr(line.find(' ') + 1));
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    const size_t second = line.rfind('\t');
    screen.flags.push_back(line.substr(0, tab));
    screen.text.push_back(line.substr(tab + 1, second - tab - 1));
    screen.colours.push_back(line.substr(second + 1));
  }
  return screen;
}

bool have_xterm_js() {
  return std::system("command -v node >/dev/null 2>&1") == 0 &&
         std::system("test -d '" XTERM_DIR "/node_modules/@xterm/headless'") == 0;
}

TEST(Xterm, NoColourOutsideTheFramesAndTheScrollbackKept) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_xterm_js()) {
    GTEST_SKIP() << "node or @xterm/headless is missing (bash scripts/deps --test)";
  }
  std::string before;
  for (int n = 1; n <= 30; ++n) {
    before += "sysop's line " + std::to_string(n) + "\r\n";
  }
  for (const int cols : {80, 132}) {
    for (const int rows : {40, 12, 3}) {  // 12, 3: the footer, the banner scroll
      SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
      TempBoard board;
      make_board(board);
      // The cursor stands below the sysop's 30 lines, or on the last row.
      const PtyRun r =
          run_on_pty(board, kArgs, cols, rows, {"TERM=xterm", "LANG=C.UTF-8"}, false,
                     {CursorAnswer::When::kAtOnce, std::min(31, rows)});
      ASSERT_EQ(0, r.status);
      const std::optional<XtermScreen> s = play_in_xterm(r.tty, cols, rows, before);
      ASSERT_TRUE(s.has_value());

      // Every line the sysop had is still in the buffer, above the run's.
      size_t found = 0;
      for (size_t y = 0; y < s->text.size() && found < 30; ++y) {
        found += s->text[y] == "sysop's line " + std::to_string(found + 1) ? 1 : 0;
      }
      EXPECT_EQ(30u, found) << "the clear erased the sysop's screen";

      // The terminal said how many rows it has, so the clear sends no ESC[2J (on
      // which VTE pushes a blank page into the scrollback), and no page of blank rows
      // stands between the sysop's lines and the run's.
      EXPECT_EQ(std::string::npos, r.tty.find("\x1b[2J"));
      size_t blank_run = 0;
      size_t longest_blank_run = 0;
      for (const std::string& row : s->text) {
        blank_run = row.find_first_not_of(' ') == std::string::npos ? blank_run + 1 : 0;
        longest_blank_run = std::max(longest_blank_run, blank_run);
      }
      EXPECT_LT(longest_blank_run, static_cast<size_t>(rows) + 1)
          << "a blank page in the scrollback";

      // Colour only inside a frame: columns 4 to 78 of a row with a bar in column 5.
      size_t framed_rows = 0;
      for (size_t y = 0; y < s->flags.size(); ++y) {
        const std::u32string chars = [&] {
          std::u32string t;
          for (size_t i = 0; i < s->text[y].size();) {
            const auto b = static_cast<unsigned char>(s->text[y][i]);
            const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
            char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
            for (int k = 0; k < extra && ++i < s->text[y].size(); ++k) {
              cp = (cp << 6) | (static_cast<unsigned char>(s->text[y][i]) & 0x3F);
            }
            ++i;
            t.push_back(cp);
          }
          return t;
        }();
        const bool framed = chars.size() >= 5 &&
                            std::u32string(U"╔║╚").find(chars[4]) != std::u32string::npos;
        framed_rows += framed ? 1 : 0;
        for (size_t x = 0; x < s->flags[y].size(); ++x) {
          const bool inside = framed && x >= 3 && x <= 77;
          if (!inside) {
            ASSERT_EQ('.', s->flags[y][x]) << "a background at row " << y << ", column "
                                           << x + 1 << ": " << s->text[y];
          }
        }
      }
      EXPECT_EQ(3u + 4u, framed_rows) << "the banner's three rows, the footer's four";
    }
  }
}

// After `clear` the sysop's prompt stands on the first row and the rest is empty.
// With the cursor's row answered, the clear pushes only that into the scrollback,
// no page of blank rows after it; without an answer it pushes the whole screen, as
// before. Either way the run starts on a clean screen's first row.
TEST(Xterm, AfterClearTheScrollbackHoldsNoBlankPage) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_xterm_js()) {
    GTEST_SKIP() << "node or @xterm/headless is missing (bash scripts/deps --test)";
  }
  const int rows = 40;
  const std::string before = "\x1b[H\x1b[2J$ vordale 20 30 15 5\r\n";  // cursor on row 2
  struct Case {
    const char* what;
    CursorAnswer answer;
    size_t blank_rows;  // between the prompt and the run's first line
  } cases[] = {
      {"answered", {CursorAnswer::When::kAtOnce, 2}, 1},
      {"not answered", {}, static_cast<size_t>(rows) - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    make_board(board);
    const PtyRun r =
        run_command_on_pty(board, {VORDALE_BIN, "20", "30", "15", "5"}, 80, rows,
                           {"TERM=xterm", "LANG=C.UTF-8"}, false, 0, c.answer);
    ASSERT_EQ(0, r.status);
    const std::optional<XtermScreen> s = play_in_xterm(r.tty, 80, rows, before);
    ASSERT_TRUE(s.has_value());
    ASSERT_FALSE(s->text.empty());
    EXPECT_EQ("$ vordale 20 30 15 5", s->text[0]);
    size_t first = 1;
    while (first < s->text.size() &&
           s->text[first].find_first_not_of(' ') == std::string::npos) {
      ++first;
    }
    ASSERT_LT(first, s->text.size());
    EXPECT_EQ(c.blank_rows, first - 1) << "blank rows pushed into the scrollback";
    EXPECT_EQ(first, s->scrollback) << "the run starts on the screen's first row";
    EXPECT_EQ(" SFUSERS.DAT File Found!", s->text[first]);
  }
}

// Where the terminal says it shows 24-bit colours, the banner and footer are in
// VGA's own colours whatever the terminal's palette (the credit, light magenta on
// blue, measured 1.11:1 on one default palette); elsewhere the 16 colours of the
// terminal's palette as before, and none at all under NO_COLOR.
TEST(Xterm, TwentyFourBitColoursAreTheVgaPalettesAndOnlyWhereSaid) {
  if (!native_program()) {
    GTEST_SKIP() << kLinuxProgramOnly;
  }
  if (!have_xterm_js()) {
    GTEST_SKIP() << "node or @xterm/headless is missing (bash scripts/deps --test)";
  }
  const std::string frame_vga = "0-2:d/d 3-77:FFFF55/0000AA 78-79:d/d";
  const std::string frame_16 = "0-2:d/d 3-77:p11/p4 78-79:d/d";  // 93 on 44
  const std::string plain = "0-79:d/d";
  struct Case {
    std::vector<std::string> env;
    std::string frame;    // the banner's top row
    std::string version;  // its version and credit row
    std::string footer;   // a footer line's row
  } cases[] = {
      {{"COLORTERM=truecolor"},
       frame_vga,
       "0-2:d/d 3-4:FFFF55/0000AA 5-51:FFFFFF/0000AA 52-74:FF55FF/0000AA "
       "75-77:FFFF55/0000AA 78-79:d/d",
       "0-2:d/d 3-5:FFFF55/0000AA 6-74:FFFFFF/0000AA 75-77:FFFF55/0000AA 78-79:d/d"},
      {{"COLORTERM=24bit"},
       frame_vga,
       "0-2:d/d 3-4:FFFF55/0000AA 5-51:FFFFFF/0000AA 52-74:FF55FF/0000AA "
       "75-77:FFFF55/0000AA 78-79:d/d",
       "0-2:d/d 3-5:FFFF55/0000AA 6-74:FFFFFF/0000AA 75-77:FFFF55/0000AA 78-79:d/d"},
      {{},
       frame_16,
       "0-2:d/d 3-4:p11/p4 5-51:p15/p4 52-74:p13/p4 75-77:p11/p4 78-79:d/d",
       "0-2:d/d 3-5:p11/p4 6-74:p15/p4 75-77:p11/p4 78-79:d/d"},
      {{"COLORTERM=yes"},  // not a word for 24-bit colours
       frame_16,
       "0-2:d/d 3-4:p11/p4 5-51:p15/p4 52-74:p13/p4 75-77:p11/p4 78-79:d/d",
       "0-2:d/d 3-5:p11/p4 6-74:p15/p4 75-77:p11/p4 78-79:d/d"},
      {{"COLORTERM=truecolor", "NO_COLOR=1"}, plain, plain, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.empty() ? std::string("no COLORTERM") : c.env[0]);
    TempBoard board;
    make_board(board);
    std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const PtyRun r = run_on_pty(board, kArgs, 80, 40, env, false);
    ASSERT_EQ(0, r.status);
    const std::optional<XtermScreen> s = play_in_xterm(r.tty, 80, 40, "");
    ASSERT_TRUE(s.has_value());
    std::vector<std::string> frames;
    std::string version;
    std::string footer;
    for (size_t y = 0; y < s->text.size(); ++y) {
      if (s->text[y].find("╔") != std::string::npos) {
        frames.push_back(s->colours[y]);
      } else if (s->text[y].find("VORDALE Version") != std::string::npos) {
        version = s->colours[y];
      } else if (s->text[y].find("Footer one") != std::string::npos) {
        footer = s->colours[y];
      }
    }
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(c.frame, frames[0]);
    EXPECT_EQ(c.frame, frames[1]);
    EXPECT_EQ(c.version, version);
    EXPECT_EQ(c.footer, footer);
    // No colour set outside the frames: every other row is the terminal's own.
    for (size_t y = 0; y < s->text.size(); ++y) {
      const bool framed = s->text[y].find("║") != std::string::npos ||
                          s->text[y].find("╔") != std::string::npos ||
                          s->text[y].find("╚") != std::string::npos;
      if (!framed) {
        EXPECT_EQ(plain, s->colours[y]) << s->text[y];
      }
    }
  }
}

// The Windows program in a console of its own (wine's, on this terminal), run by a
// probe that first gives the console white on green and code page 850: the run
// draws DOS's grey as the console's own colours, and leaves the console's colours and
// code page as they were, after a whole run, after Ctrl-C and after a second Ctrl-C.
TEST(WindowsConsole, LeavesTheConsolesOwnColoursAndCodePage) {
  const char* probe = std::getenv("VORDALE_TEST_CONSOLE_PROBE");
  if (probe == nullptr || native_program()) {
    GTEST_SKIP() << "for the Windows program under wine (scripts/windows)";
  }
  const std::vector<std::string> program = program_command();  // wine, vordale.exe
  std::string windows_path = "Z:" + program.back();
  std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
  std::vector<std::string> env = {"TERM=xterm"};
  for (const char* name : {"HOME", "WINEPREFIX", "WINEDEBUG", "WINESERVER"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      env.push_back(std::string(name) + "=" + value);
    }
  }
  struct Case {
    const char* what;
    int ctrl_c;
    const char* status;
  };
  const Case cases[] = {
      {"a whole run", 0, "status=0 "},
      {"Ctrl-C", 1, "status=6 "},
      {"Ctrl-C twice", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    board.write("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n1\r\nFooter\r\n");
    mkusers::UserList list = mkusers::random_board(c.ctrl_c == 0 ? 50 : 20000, 3, 20);
    board.write("SFUSERS.DAT", mkusers::build_user_file(list));
    const PtyRun r = run_command_on_pty(
        board, {program.front(), probe, windows_path, "20", "30", "15", "5"}, 80, 30, env,
        false, c.ctrl_c);
    const size_t at = r.tty.find("PROBE ");
    ASSERT_NE(std::string::npos, at) << readable(r.tty.substr(r.tty.size() - 400));
    const std::string report = r.tty.substr(at, r.tty.find('\r', at) - at);
    EXPECT_NE(std::string::npos, report.find(c.status)) << report;
    EXPECT_NE(std::string::npos, report.find("attributes=2F codepage=850")) << report;
    if (c.ctrl_c == 1) {
      EXPECT_NE(std::string::npos, r.tty.find(" INTERRUPTED AFTER RECORD "));
    }
    if (c.ctrl_c == 0) {
      // The margins beside the frames: white on green, the console's own.
      EXPECT_NE(std::string::npos, r.tty.find("\x1b[97m\x1b[42m")) << readable(r.tty);
    }
  }
}

}  // namespace
}  // namespace vordale::testing
