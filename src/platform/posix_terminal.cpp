// The console on a terminal: its drawings, and the question for the cursor's row
// with its answer read back.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/posix_descriptors.h"
#include "platform/posix_host.h"
#include "platform/posix_signals.h"

namespace vordale {

using namespace posix;

// A terminal answers at once, but one over a slow link may take a while: the clear
// waits this long for the answer, and an answer still awaited at the end of the run
// this long more.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
constexpr auto kLateAnswerWait = std::chrono::milliseconds(1000);

// SIGTTOU and SIGTTIN held back while the terminal's modes are set or its input is
// read: a run that was put in the background then gets an error, never a stop.
class NoTerminalStops {
 public:
  NoTerminalStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    sigaddset(&stops, SIGTTIN);
    ::sigprocmask(SIG_BLOCK, &stops, &old_);
  }
  ~NoTerminalStops() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  NoTerminalStops(const NoTerminalStops&) = delete;
  NoTerminalStops& operator=(const NoTerminalStops&) = delete;

 private:
  sigset_t old_{};
};

CursorQuery::~CursorQuery() {
  if (awaiting_) {
    if (::tcgetpgrp(fd_) == ::getpgrp()) {
      read_answer(kLateAnswerWait);
    }
    put_modes_back();
  }
}

std::optional<int> CursorQuery::ask(int console_fd) {
  if (fd_ < 0 || awaiting_ || ::tcgetpgrp(fd_) != ::getpgrp()) {
    return std::nullopt;
  }
  // What the sysop typed ahead is the shell's, not ours to read past.
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > 0) {
    return std::nullopt;
  }
  const NoTerminalStops no_stops;
  termios modes{};
  if (::tcgetattr(fd_, &modes) != 0) {
    return std::nullopt;
  }
  g_terminal_modes.fd = fd_;
  g_terminal_modes.modes = modes;
  g_terminal_modes.set = 1;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &modes) != 0) {
    g_terminal_modes.set = 0;
    return std::nullopt;
  }
  awaiting_ = true;
  if (write_all(console_fd, kCursorQuery) != 0) {
    put_modes_back();
    return std::nullopt;
  }
  if (!read_answer(kAnswerWait)) {
    return std::nullopt;  // awaited still
  }
  put_modes_back();
  return row_;
}

void CursorQuery::take_late_answer() {
  if (awaiting_ && read_answer(std::chrono::milliseconds(0))) {
    put_modes_back();
  }
}

bool CursorQuery::read_answer(std::chrono::milliseconds limit) {
  const NoTerminalStops no_stops;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    const int polled =
        ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return false;
    }
    char chunk[64];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    input_.append(chunk, static_cast<size_t>(n));
    if (const std::optional<int> row = cursor_report_row(input_); row) {
      row_ = row;
      input_.clear();
      return true;
    }
    if (input_.size() > 64) {
      input_.erase(0, input_.size() - 32);  // a report is shorter than this
    }
  }
}

void CursorQuery::put_modes_back() {
  const NoTerminalStops no_stops;
  ::tcsetattr(fd_, TCSANOW, &g_terminal_modes.modes);
  g_terminal_modes.set = 0;
  awaiting_ = false;
}

TerminalConsole::TerminalConsole(int fd, bool owned, int input_fd, ScreenEncoder& screen,
                                 StandardOutput& out)
    : fd_(fd), owned_(owned), query_(input_fd), screen_(screen), out_(out) {}

TerminalConsole::~TerminalConsole() {
  if (owned_) {
    ::close(fd_);
  }
}

void TerminalConsole::clrscr() {
  out_.before_console();
  winsize size{};
  std::optional<int> rows;
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
  }
  // Only the rows in use are scrolled off, where the terminal tells the cursor's.
  std::optional<int> cursor_row;
  if (rows) {
    cursor_row = query_.ask(fd_);
  }
  write_all(fd_, screen_.clrscr(rows, cursor_row));
}

void TerminalConsole::cprintf(std::string_view text) {
  query_.take_late_answer();
  out_.before_console();
  write_all(fd_, screen_.console_write(text, attribute_));
}

}  // namespace vordale
