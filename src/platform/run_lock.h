// The wait for the lock that keeps a second run off a user file, the same on every
// host: only the one try at the lock is the host's own.
#pragma once

#include <functional>

#include "platform/host.h"

namespace vordale {

// What one try at the lock found.
enum class LockTry {
  kTaken,
  kHeld,         // another run holds it
  kUnavailable,  // the host has no such lock for this file
};

// Tries the lock until it is taken, every 50 ms; `before_waiting` is called once,
// before the first wait, and an interrupt ends the wait.
LockResult wait_for_run_lock(const std::function<LockTry()>& try_lock,
                             const std::function<bool()>& interrupted,
                             const std::function<void()>& before_waiting);

}  // namespace vordale
