// The wait for the lock that keeps a second run off a user file: the host makes one
// try at a time; how often to try, what to say and when to give up is decided here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host.h"

namespace vordale {

inline constexpr std::chrono::milliseconds kLockRetry{50};

enum class LockOutcome {
  kLocked,
  kNoLock,       // the host cannot give the lock: the run goes on without it
  kInterrupted,  // the sysop stopped the run while it waited
  kNotNeeded,    // a run that writes nothing takes no lock
  kTimedOut,     // another run still held it when the wait's limit was reached
};

// Tries the lock until it is taken, every 50 ms. While another run holds it,
// standard output says so once (and standard error who holds it, when the host can
// tell); an interrupt ends the wait, and so does `limit_seconds` (--wait) once that
// many seconds of tries have gone by. `path` is the user file's full path.
LockOutcome wait_for_run_lock(UserFileHandle& file, const std::string& path, Host& host,
                              std::optional<int64_t> limit_seconds = std::nullopt);

}  // namespace vordale
