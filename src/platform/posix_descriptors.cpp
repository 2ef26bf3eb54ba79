#include "platform/posix_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_privilege.h"

namespace vordale::posix {

// A descriptor the host opened, moved above 2 when it landed on 0, 1 or 2: those
// are closed only when /dev/null could not fill them at start, and no file may then
// stand in for standard input, output or error.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_fd(const char* path, int flags, mode_t mode) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

int openat_fd(int dir, const char* name, int flags, mode_t mode) {
  return above_standard(::openat(dir, name, flags | O_CLOEXEC, mode));
}

int flush_directory(int dir) {
  const int readable = openat_fd(dir, ".", O_RDONLY | O_DIRECTORY);
  if (readable < 0) {
    return 0;
  }
  const int error = ::fsync(readable) != 0 && errno != EINVAL ? errno : 0;
  ::close(readable);
  return error;
}

std::string reason_of(int error) {
  return std::strerror(error);
}

// `path` from the root as given, nothing resolved: a refused link's target is never
// named.
std::string made_full(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  return current_directory() + "/" + path;
}

std::string resolved_or_made_full(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return made_full(path);
  }
  std::string full(resolved);
  std::free(resolved);
  return full;
}

Status failure(const std::string& path, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    return Status::absent(resolved_or_made_full(path), reason_of(error));
  }
  return Status::failed(resolved_or_made_full(path), reason_of(error));
}

// A name the run may not use (not a regular file, a link it may not follow) is as
// good as no file at all.
Status refusal(const std::string& path, std::string_view reason) {
  return Status::absent(made_full(path), std::string(reason));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in `dir` (or `path` when dir is AT_FDCWD) is the file open on `fd`.
bool names_open_file(int dir, const std::string& name, int fd, int stat_flags) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(dir, name.c_str(), &named, stat_flags) == 0 &&
         ::fstat(fd, &open) == 0 && same_file(named, open);
}

// Writes every byte. Output that is merely full (a non-blocking pipe) is waited for;
// only a real error fails. Answers 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return errno;
      }
      continue;
    }
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return EIO;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Descriptors 0, 1 and 2 closed at start are opened on /dev/null, so no file the
// run opens later can take their number. Where /dev/null cannot be opened they stay
// closed, and every descriptor the host opens is moved above 2 (above_standard).
// Answers whether standard output is still closed.
StdoutAtStart fill_standard_descriptors() {
  StdoutAtStart out = StdoutAtStart::kOpen;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) {
      if (fd == 1) {
        out = StdoutAtStart::kClosed;
      }
      continue;
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return out;
}

}  // namespace vordale::posix
