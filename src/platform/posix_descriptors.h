// What the POSIX host's files, new files, standard streams and terminal share: the
// descriptors it opens (never 0, 1 or 2), the host's reasons for a failure, and a
// file found by the path walk before it is opened. Only the host's own files include
// this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/posix_host.h"
#include "platform/status.h"

namespace vordale::posix {

inline constexpr std::string_view kNotRegular = "not a regular file";

// Owns a descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over: it is no longer closed here.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// A descriptor the host opened, moved above 2 when it landed on 0, 1 or 2.
int above_standard(int fd);
// open(2) and openat(2) with O_CLOEXEC, the descriptor above 2.
int open_fd(const char* path, int flags, mode_t mode = 0);
int openat_fd(int dir, const char* name, int flags, mode_t mode = 0);
// The host's words for `error`.
std::string reason_of(int error);
// Flushes the entries of the directory `dir` (any descriptor of it, O_PATH too) to
// the disk: 0, or the errno of a failed flush. A directory this account cannot read
// cannot be flushed, and a file system that cannot flush one says EINVAL and keeps
// its names by its own rules: both count as done.
int flush_directory(int dir);
// `path` from the root as given, nothing resolved.
std::string made_full(const std::string& path);
// `path` from the root with its links resolved where they can be, else as given.
std::string resolved_or_made_full(const std::string& path);
// The failure `error` on `path`: a file not there for ENOENT and ENOTDIR.
Status failure(const std::string& path, int error);
// A name the run may not use, as good as no file at all.
Status refusal(const std::string& path, std::string_view reason);
bool same_file(const struct stat& a, const struct stat& b);
// True when `name` in `dir` (or `path` when dir is AT_FDCWD) is the file open on `fd`.
bool names_open_file(int dir, const std::string& name, int fd, int stat_flags);
// Writes every byte; output that is merely full is waited for. Answers 0 or the
// errno of the failure.
int write_all(int fd, std::string_view bytes);
// Fills descriptors 0, 1 and 2 closed at start with /dev/null; answers whether
// standard output is still closed.
StdoutAtStart fill_standard_descriptors();

// A file found for opening: held as an O_PATH descriptor (which opens nothing: a
// FIFO is not waited on, a device's driver never hears of it), with its status, and
// the directory and name it was found under.
struct Found {
  Fd file;
  struct stat st {};
  Fd dir;              // invalid: `name` is a path from the current directory
  std::string name;    // the name in `dir`
  int name_flags = 0;  // O_NOFOLLOW when the name must not be a link
};

// Opens the file `found` holds for `access` (O_RDONLY, O_RDWR, O_WRONLY), as the
// regular file it was when found; the failure names `path`.
Result<Fd> open_found(const Found& found, int access, const std::string& path);

}  // namespace vordale::posix
