// Standard output and error on descriptors 1 and 2, one try at a time.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_descriptors.h"
#include "platform/posix_host.h"
#include "text/cp437.h"

namespace vordale {

using namespace posix;

StdoutMode PosixStreams::stdout_mode(StdoutAtStart at_start) {
  // Checked first, because a descriptor 1 that was free at the start may since have been given to
  // another file by an open.
  if (at_start == StdoutAtStart::kClosed) {
    return StdoutMode::kDiscarded;
  }
  if (::isatty(1) != 0) {
    return StdoutMode::kScreen;
  }
  struct stat st {};
  return ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) ? StdoutMode::kPipe
                                                      : StdoutMode::kFile;
}

// Zero means there is no room now, to be waited for with await_room; a short count leaves the rest
// to the caller. The view must not be empty, as a plain zero from write is reported as EIO.
Result<size_t> PosixStreams::write(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n > 0) {
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return size_t{0};
    }
    return Status::failed("standard output", reason_of(n < 0 ? errno : EIO));
  }
}

Status PosixStreams::await_room() {
  pollfd ready{.fd = 1, .events = POLLOUT, .revents = 0};
  // Waits without a limit, but a signal ends the wait as done, so a done status does not promise
  // room.
  if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
    return Status::failed("standard output", reason_of(errno));
  }
  return Status::done();
}

Status PosixStreams::write_through(std::string_view bytes) {
  return write_all_to(*this, screen_ != nullptr ? screen_->plain_write(bytes)
                                                : glyph_rule(bytes, charset_));
}

std::optional<size_t> PosixStreams::unread() {
  int waiting = 0;
  if (::ioctl(1, FIONREAD, &waiting) != 0) {
    return std::nullopt;
  }
  return static_cast<size_t>(std::max(waiting, 0));
}

std::chrono::nanoseconds PosixStreams::pause(std::chrono::milliseconds look) {
  const auto start = std::chrono::steady_clock::now();
  // look must stay under a second, since nanosleep refuses a tv_nsec of 1000000000 or more: 250 ms
  // gives 250000000. A signal can cut the sleep short, so the time returned is measured.
  const timespec wait{.tv_sec = 0, .tv_nsec = std::chrono::nanoseconds(look).count()};
  ::nanosleep(&wait, nullptr);
  return std::chrono::steady_clock::now() - start;
}

void PosixStreams::write_error(std::string_view line) {
  write_all(2, line);
}
}  // namespace vordale
