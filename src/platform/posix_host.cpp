#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/dos_text.h"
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

bool is_directory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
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

 private:
  Fd fd_;
};

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override { return write_all(fd_.get(), bytes); }
  bool close() override { return fd_.reset(); }

 private:
  Fd fd_;
};

}  // namespace

std::optional<std::string> PosixFileSystem::read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || is_directory(fd.get())) {
    return std::nullopt;
  }
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::nullopt;
    }
    if (n == 0) {
      return bytes;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

bool PosixFileSystem::can_open_for_reading(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && !is_directory(fd.get());
}

std::unique_ptr<UserFileHandle> PosixFileSystem::open_for_update(
    const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<PosixUserFile>(fd);
}

std::unique_ptr<OutputFile> PosixFileSystem::create_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return nullptr;
  }
  return std::make_unique<PosixOutputFile>(fd);
}

StdoutText::StdoutText(int fd, ScreenEncoder* screen)
    : fd_(fd), terminal_(::isatty(fd) != 0), screen_(terminal_ ? screen : nullptr) {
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
    send(screen_ != nullptr ? screen_->plain_write(bytes) : glyph_rule(bytes));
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

TerminalConsole::TerminalConsole(int fd, bool owned, ScreenEncoder& screen)
    : fd_(fd), owned_(owned), screen_(screen) {}

TerminalConsole::~TerminalConsole() {
  if (owned_) {
    ::close(fd_);
  }
}

void TerminalConsole::clrscr() {
  write_all(fd_, screen_.clrscr());
}

void TerminalConsole::cprintf(std::string_view text) {
  write_all(fd_, screen_.console_write(text, attribute_));
}

// The console is the controlling terminal, else standard output when it is a
// terminal, else there is none; TERM unset or "dumb" means none, and a non-empty
// NO_COLOR means no colours. A failing pipe is an error value, never a signal.
struct SystemHost::Parts {
  PosixFileSystem files;
  std::unique_ptr<ScreenEncoder> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<StdoutText> out;
};

SystemHost::SystemHost() : parts_(std::make_unique<Parts>()) {
  std::signal(SIGPIPE, SIG_IGN);
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  const bool can_draw = term != nullptr && std::string_view(term) != "dumb";
  const bool color = no_color == nullptr || *no_color == '\0';
  if (can_draw) {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const bool owned = fd >= 0;
    if (!owned && ::isatty(1) != 0) {
      fd = 1;
    }
    if (fd >= 0) {
      parts_->screen = std::make_unique<ScreenEncoder>(color);
      parts_->console = std::make_unique<TerminalConsole>(fd, owned, *parts_->screen);
    }
  }
  if (!parts_->console) {
    parts_->console = std::make_unique<NullConsole>();
  }
  parts_->out = std::make_unique<StdoutText>(1, parts_->screen.get());
}

// Standard output is flushed first, then the console goes.
SystemHost::~SystemHost() {
  parts_->out.reset();
  parts_->console.reset();
}

Host SystemHost::host() {
  return Host{.files = parts_->files, .out = *parts_->out, .console = *parts_->console};
}

}  // namespace vordale
