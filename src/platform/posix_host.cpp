// The POSIX host put together: the standard descriptors filled at start, the
// signals caught, the console found, standard output and error set up, the clock.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix_descriptors.h"
#include "platform/posix_privilege.h"
#include "platform/posix_signals.h"
#include "platform/system_host.h"

namespace vordale {

using namespace posix;

namespace {

// The terminal's character set, from the locale the sysop's session sets (LC_ALL,
// LC_CTYPE, LANG): UTF-8 or, for any other codeset, plain ASCII.
Charset locale_charset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    return Charset::kAscii;
  }
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                           std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");  // nothing else of the program depends on it
  return utf8 ? Charset::kUtf8 : Charset::kAscii;
}

}  // namespace

std::string PosixClock::local_time() const {
  const time_t now = ::time(nullptr);
  tm local{};
  char text[32];
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "0000-00-00 00:00:00";
  }
  return text;
}

void PosixClock::sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) {
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const timespec pause{
      .tv_sec = static_cast<time_t>(seconds.count()),
      .tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds)
              .count())};
  ::nanosleep(&pause, nullptr);  // a signal ends it early, so the run can look
}

// ---- The whole host ----------------------------------------------------------------

// The console is the controlling terminal, else standard output when it is a
// terminal, else there is none; TERM unset or "dumb" means none, a non-empty
// NO_COLOR means no colours, and COLORTERM of "truecolor" or "24bit" (the terminal
// shows 24-bit colours) the VGA palette's own values. A failing pipe is an error value,
// never a signal.
struct SystemHost::Parts {
  PosixFileSystem files;
  PosixPrivileges privileges;
  SignalInterrupts interrupts;
  PosixClock clock;
  std::unique_ptr<ScreenEncoder> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<PosixStreams> streams;
  std::unique_ptr<StandardOutput> out;
  std::unique_ptr<StandardError> err;
};

SystemHost::SystemHost(std::chrono::milliseconds pipe_reader_wait)
    : parts_(std::make_unique<Parts>()) {
  const StdoutAtStart stdout_at_start = fill_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write that meets it, instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  catch_signals();
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  const char* colorterm = std::getenv("COLORTERM");
  const bool can_draw = term != nullptr && std::string_view(term) != "dumb";
  Colours colours = Colours::kSixteen;
  if (no_color != nullptr && *no_color != '\0') {
    colours = Colours::kNone;
  } else if (colorterm != nullptr && (std::string_view(colorterm) == "truecolor" ||
                                      std::string_view(colorterm) == "24bit")) {
    colours = Colours::kVga;
  }
  const Charset charset = locale_charset();
  int fd = -1;
  bool owned = false;
  if (can_draw) {
    fd = open_fd("/dev/tty", O_WRONLY | O_NOCTTY);
    owned = fd >= 0;
    if (!owned && stdout_at_start == StdoutAtStart::kOpen && ::isatty(1) != 0) {
      fd = 1;
    }
    // The banner and the footer need 80 columns: a narrower window gets none.
    winsize size{};
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_col < kScreenColumns) {
      if (owned) {
        ::close(fd);
      }
      fd = -1;
      owned = false;
    }
  }
  if (fd >= 0) {
    parts_->screen = std::make_unique<ScreenEncoder>(colours, charset);
  }
  const StdoutMode mode = PosixStreams::stdout_mode(stdout_at_start);
  parts_->streams = std::make_unique<PosixStreams>(
      mode == StdoutMode::kScreen ? parts_->screen.get() : nullptr, charset);
  parts_->out = std::make_unique<StandardOutput>(*parts_->streams, parts_->streams.get(),
                                                 mode, pipe_reader_wait);
  // A reason meets standard output in one file (`>>log 2>&1`, one terminal), or on
  // a terminal a pipe's reader may show standard output on.
  struct stat out_file {};
  struct stat err_file {};
  ErrorMeets meets = ErrorMeets::kApart;
  if (::fstat(1, &out_file) == 0 && ::fstat(2, &err_file) == 0 &&
      same_file(out_file, err_file)) {
    meets = ErrorMeets::kOneFile;
  } else if (::isatty(2) != 0) {
    meets = ErrorMeets::kOnScreen;
  }
  parts_->err = std::make_unique<StandardError>(*parts_->streams, *parts_->out, meets,
                                                ErrorLineEnd::kLf);
  if (fd >= 0) {
    // The cursor's row is asked where standard input is the console's terminal: the
    // controlling terminal (the console opened as /dev/tty), or the very terminal
    // standard output is.
    struct stat console_file {};
    struct stat input_file {};
    const bool input_is_console =
        ::isatty(0) != 0 &&
        (owned ? ::tcgetsid(0) == ::getsid(0)
               : ::fstat(fd, &console_file) == 0 && ::fstat(0, &input_file) == 0 &&
                     input_file.st_rdev == console_file.st_rdev);
    parts_->console = std::make_unique<TerminalConsole>(
        fd, owned, input_is_console ? 0 : -1, *parts_->screen, *parts_->out);
  } else {
    parts_->console = std::make_unique<NullConsole>();
  }
}

// Standard output is flushed first, then the console goes.
SystemHost::~SystemHost() {
  parts_->err.reset();
  parts_->out.reset();
  parts_->console.reset();
}

Privileges& SystemHost::privileges() {
  return parts_->privileges;
}

Host SystemHost::host() {
  return Host{.files = parts_->files,
              .out = *parts_->out,
              .err = *parts_->err,
              .console = *parts_->console,
              .interrupts = parts_->interrupts,
              .clock = parts_->clock};
}

}  // namespace vordale
