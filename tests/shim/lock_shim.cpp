// Loaded into the program (LD_PRELOAD) to make its run lock fail as a host without
// such locks would: with VORDALE_SHIM_OFD_ERRNO=N set, every F_OFD_SETLK fails with
// errno N (EINVAL: a kernel without OFD locks; ENOLCK: a share that gives none);
// with VORDALE_SHIM_FLOCK_ERRNO=N every flock fails with N. Everything else goes
// on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::optional<int> wanted_errno(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::atoi(value);
}

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  // Every argument fcntl takes fits a pointer-sized word.
  const auto arg = va_arg(args, uintptr_t);
  va_end(args);
  if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
    if (const std::optional<int> error = wanted_errno("VORDALE_SHIM_OFD_ERRNO")) {
      errno = *error;
      return -1;
    }
  }
  using Fcntl = int (*)(int, int, ...);
  static const Fcntl real = next_symbol<Fcntl>("fcntl");
  return real(fd, cmd, arg);
}

extern "C" int flock(int fd, int operation) noexcept {
  if (const std::optional<int> error = wanted_errno("VORDALE_SHIM_FLOCK_ERRNO")) {
    errno = *error;
    return -1;
  }
  using Flock = int (*)(int, int);
  static const Flock real = next_symbol<Flock>("flock");
  return real(fd, operation);
}
