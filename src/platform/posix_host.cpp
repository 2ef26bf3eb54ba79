#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "text/cp437.h"
#include "text/dos_text.h"
#include "platform/run_lock.h"
#include "platform/system_host.h"

namespace vordale {

namespace {

constexpr size_t kStdoutBuffer = size_t{64} << 10;

// Owns a descriptor and closes it once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the host reports a failure.
  bool reset() {
    if (fd_ < 0) {
      return true;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// Set by the signal handler, read by the run between records. A handler can reach
// nothing else, so this is the one piece of state outside the host's objects.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int signal_number) {
  if (g_interrupted != 0) {
    // The second request ends the run at once.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  g_interrupted = 1;
}

// SIGINT, SIGTERM and SIGHUP stop the run at the next record boundary, unless the
// run was started with them ignored (nohup, a background job). No SA_RESTART: a
// wait in progress returns, so it can look at the request.
void catch_interrupts() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ::sigaction(signal_number, &act, nullptr);
  }
}

class SignalInterrupts final : public Interrupts {
 public:
  bool requested() const override { return g_interrupted != 0; }
};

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

// Descriptors 0, 1 and 2 closed at start are opened on /dev/null, so no file the
// run opens later can take their number (and standard output can never land in
// the user file). Output to a closed standard output is so discarded.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

// True when `path` names the file open on `fd` (the same device and inode); with
// `follow_links` false a link is itself the file named.
bool names_open_file(const std::string& path, int fd, bool follow_links) {
  struct stat named {};
  struct stat open {};
  const int got =
      follow_links ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  return got == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens `path` only when it names a regular file (through any symbolic links), so a
// FIFO or a device is never opened, and never blocks: the open is non-blocking, and
// what was opened is checked again, in case the name changed in between.
int open_regular(const std::string& path, int access) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  if (!is_regular(fd)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes every byte. Output that is merely full (a non-blocking pipe) is waited for;
// only a real error fails.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return false;
      }
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class PosixUserFile final : public UserFileHandle {
 public:
  explicit PosixUserFile(int fd) : fd_(fd) {}

  int64_t read_at(int64_t offset, std::span<uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), offset);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return n;
    }
  }

  bool write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), offset);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      bytes = bytes.subspan(static_cast<size_t>(n));
      offset += n;
    }
    return true;
  }

  int64_t size() override {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

  // flock: the board's own record locks (fcntl, on byte ranges) never meet it.
  LockResult lock_for_run(const std::function<void()>& before_waiting) override {
    const auto try_lock = [this] {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        return LockTry::kTaken;
      }
      return errno == EWOULDBLOCK || errno == EINTR ? LockTry::kHeld
                                                    : LockTry::kUnavailable;
    };
    return wait_for_run_lock(
        try_lock, [] { return g_interrupted != 0; }, before_waiting);
  }

  bool still_named_by(const std::string& path) override {
    return names_open_file(path, fd_.get(), /*follow_links=*/true);
  }

 private:
  Fd fd_;
};

// A new file is written as ".NAME.<pid>.new" beside NAME: hidden, and with no name
// the board shows. While it is written its writer holds a lock on it, so a file of
// that pattern that nobody holds was left by a run that was killed.
std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string new_file_prefix(const std::string& path) {
  return "." + base_of(path) + ".";
}

std::string new_file_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + new_file_prefix(path) + std::to_string(::getpid()) + ".new";
}

void remove_leftover_new_files(const std::string& path) {
  const std::string dir = parent_of(path);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    return;
  }
  const std::string prefix = new_file_prefix(path);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".new")) {
      continue;
    }
    const int fd = ::openat(::dirfd(listing), entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    if (is_regular(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(listing);
}

void sync_directory(const std::string& dir) {
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) {
    ::fsync(fd.get());
  }
}

class PosixReplacement final : public ReplacementFile {
 public:
  // `new_path` empty: the file is being rewritten in place.
  PosixReplacement(int fd, std::string target, std::string new_path)
      : fd_(fd), target_(std::move(target)), new_path_(std::move(new_path)) {}
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  ~PosixReplacement() override {
    if (!committed_ && !new_path_.empty() &&
        names_open_file(new_path_, fd_.get(), /*follow_links=*/false)) {
      ::unlink(new_path_.c_str());
    }
  }

  bool write(std::string_view bytes) override { return write_all(fd_.get(), bytes); }

  bool commit() override {
    if (new_path_.empty()) {
      const bool synced = ::fsync(fd_.get()) == 0;
      return fd_.reset() && synced;
    }
    // The bytes reach the disk before the name does, so a crash leaves one whole
    // bulletin or the other; the file is still ours (no clean-up took it).
    if (::fsync(fd_.get()) != 0 ||
        !names_open_file(new_path_, fd_.get(), /*follow_links=*/false) ||
        ::rename(new_path_.c_str(), target_.c_str()) != 0) {
      return false;
    }
    committed_ = true;
    sync_directory(parent_of(target_));
    fd_.reset();
    return true;
  }

 private:
  Fd fd_;
  std::string target_;
  std::string new_path_;
  bool committed_ = false;
};

}  // namespace

std::optional<std::string> PosixFileSystem::read_text_file(
    const std::string& path, std::optional<size_t> max_lines) {
  Fd fd(open_regular(path, O_RDONLY));
  if (!fd.valid()) {
    return std::nullopt;
  }
  DosTextGatherer text(max_lines);
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0 || !text.take(std::string_view(chunk, static_cast<size_t>(n)))) {
      return std::move(text.text());
    }
  }
}

bool PosixFileSystem::can_open_for_reading(const std::string& path) {
  return Fd(open_regular(path, O_RDONLY)).valid();
}

std::unique_ptr<UserFileHandle> PosixFileSystem::open_user_file(const std::string& path,
                                                                bool writable) {
  const int fd = open_regular(path, writable ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<PosixUserFile>(fd);
}

bool PosixFileSystem::may_write(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string PosixFileSystem::full_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string full(resolved);
  std::free(resolved);
  return full;
}

std::unique_ptr<ReplacementFile> PosixFileSystem::replace_file(const std::string& path) {
  struct stat old {};
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  const bool old_regular = exists && S_ISREG(old.st_mode);
  if (exists && S_ISDIR(old.st_mode)) {
    return nullptr;
  }
  // A bulletin the run may not write stays as it is; a symbolic link is replaced by
  // the file, and what it points to is never opened.
  if (old_regular && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return nullptr;
  }
  remove_leftover_new_files(path);
  const std::string new_path = new_file_path(path);
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(new_path.c_str(), kCreate, 0666);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(new_path.c_str());  // our own number: left by a killed run of that number
    fd = ::open(new_path.c_str(), kCreate, 0666);
  }
  if (fd < 0) {
    // No new file beside it (a directory the run may not write): the old file is
    // rewritten in place, never through a link.
    if ((errno == EACCES || errno == EPERM) && old_regular) {
      const int in_place =
          ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (in_place >= 0 && is_regular(in_place)) {
        return std::make_unique<PosixReplacement>(in_place, path, "");
      }
      if (in_place >= 0) {
        ::close(in_place);
      }
    }
    return nullptr;
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // marks the file as being written
  auto replacement = std::make_unique<PosixReplacement>(fd, path, new_path);
  if (old_regular) {
    // The old bulletin's owner and group where the run may set them, and its mode.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int ignored =
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      return nullptr;
    }
  }
  return replacement;
}

StdoutText::StdoutText(int fd, ScreenEncoder* screen, Charset charset)
    : fd_(fd),
      terminal_(::isatty(fd) != 0),
      screen_(terminal_ ? screen : nullptr),
      charset_(charset) {
  if (!terminal_) {
    buffer_.reserve(kStdoutBuffer + 1024);
  }
}

StdoutText::~StdoutText() {
  flush();
}

bool StdoutText::send(std::string_view bytes) {
  if (!failed_ && !write_all(fd_, bytes)) {
    failed_ = true;
  }
  return !failed_;
}

void StdoutText::write(std::string_view text) {
  if (failed_) {
    return;
  }
  if (terminal_) {
    std::string bytes;
    append_dos_text(bytes, text);
    send(screen_ != nullptr ? screen_->plain_write(bytes) : glyph_rule(bytes, charset_));
    return;
  }
  append_dos_text(buffer_, text);
  if (buffer_.size() >= kStdoutBuffer) {
    send(buffer_);
    buffer_.clear();
  }
}

bool StdoutText::flush() {
  if (!buffer_.empty()) {
    send(buffer_);
    buffer_.clear();
  }
  return !failed_;
}

TerminalConsole::TerminalConsole(int fd, bool owned, ScreenEncoder& screen,
                                 TextOutput& out)
    : fd_(fd), owned_(owned), screen_(screen), out_(out) {}

TerminalConsole::~TerminalConsole() {
  if (owned_) {
    ::close(fd_);
  }
}

void TerminalConsole::clrscr() {
  out_.flush();
  winsize size{};
  const int rows =
      ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 25;
  write_all(fd_, screen_.clrscr(rows));
}

void TerminalConsole::cprintf(std::string_view text) {
  out_.flush();
  write_all(fd_, screen_.console_write(text, attribute_));
}

// The console is the controlling terminal, else standard output when it is a
// terminal, else there is none; TERM unset or "dumb" means none, and a non-empty
// NO_COLOR means no colours. A failing pipe is an error value, never a signal.
struct SystemHost::Parts {
  PosixFileSystem files;
  SignalInterrupts interrupts;
  std::unique_ptr<ScreenEncoder> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<StdoutText> out;
};

SystemHost::SystemHost() : parts_(std::make_unique<Parts>()) {
  fill_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write that meets it, instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  catch_interrupts();
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  const bool can_draw = term != nullptr && std::string_view(term) != "dumb";
  const bool color = no_color == nullptr || *no_color == '\0';
  const Charset charset = locale_charset();
  int fd = -1;
  bool owned = false;
  if (can_draw) {
    fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    owned = fd >= 0;
    if (!owned && ::isatty(1) != 0) {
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
    parts_->screen = std::make_unique<ScreenEncoder>(color, charset);
  }
  parts_->out = std::make_unique<StdoutText>(1, parts_->screen.get(), charset);
  if (fd >= 0) {
    parts_->console =
        std::make_unique<TerminalConsole>(fd, owned, *parts_->screen, *parts_->out);
  } else {
    parts_->console = std::make_unique<NullConsole>();
  }
}

// Standard output is flushed first, then the console goes.
SystemHost::~SystemHost() {
  parts_->out.reset();
  parts_->console.reset();
}

Host SystemHost::host() {
  return Host{.files = parts_->files,
              .out = *parts_->out,
              .console = *parts_->console,
              .interrupts = parts_->interrupts};
}

}  // namespace vordale
