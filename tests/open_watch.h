// Counts the opens of one file as the kernel reports them (inotify IN_OPEN), so a
// test can show that a decoy was never opened, not merely never written.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace vordale::testing {

class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(::inotify_add_watch(fd_, path.c_str(), IN_OPEN)) {}
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool ready() const { return fd_ >= 0 && watch_ >= 0; }
  // The opens since the last call.
  int opens() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int fd_;
  int watch_;
};

}  // namespace vordale::testing
