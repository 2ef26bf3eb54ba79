#include "run/run_lock.h"

#include "run/diagnostics.h"
#include "run/messages.h"

namespace vordale {

LockOutcome wait_for_run_lock(UserFileHandle& file, const std::string& path, Host& host,
                              std::optional<int64_t> limit_seconds) {
  bool told = false;
  // The time waited is counted in pauses of kLockRetry: a busy machine may make
  // the wait longer than the limit, never a fast one shorter.
  std::chrono::milliseconds waited{0};
  for (;;) {
    const LockTry attempt = file.try_lock();
    switch (attempt.state) {
      case LockState::kTaken:
        return LockOutcome::kLocked;
      case LockState::kUnavailable:
        report(host.err, path, "no run lock: " + attempt.detail);
        return LockOutcome::kNoLock;
      case LockState::kHeld:
        break;
    }
    if (host.interrupts.requested()) {
      return LockOutcome::kInterrupted;
    }
    if (limit_seconds && waited >= std::chrono::seconds(*limit_seconds)) {
      return LockOutcome::kTimedOut;
    }
    if (!told) {
      host.out.write(messages::kWaitingForLock);
      [[maybe_unused]] const Status flushed = host.out.flush();
      if (!attempt.detail.empty()) {
        report(host.err, path, "waiting for another run (" + attempt.detail + ")");
      }
      told = true;
    }
    host.clock.sleep_for(kLockRetry);
    waited += kLockRetry;
  }
}

}  // namespace vordale
