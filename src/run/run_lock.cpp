/*
 * Polls the lock until it is taken, cannot be had, or an interrupt is requested. The try comes
 * before the interrupt check, so a free lock is taken even with a request pending.
 */
#include "run/run_lock.h"

#include "run/diagnostics.h"

namespace vordale {

LockOutcome wait_for_run_lock(UserFileHandle& file, const std::string& path, Host& host) {
  bool told = false;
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
    if (!told) {
      host.out.write(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\n");
      // Flushed now because the wait has no time limit and the notice could otherwise sit in a
      // buffer.
      [[maybe_unused]] const Status flushed = host.out.flush();
      if (!attempt.detail.empty()) {
        report(host.err, path, "waiting for another run (" + attempt.detail + ")");
      }
      told = true;
    }
    host.clock.sleep_for(kLockRetry);
  }
}

}  // namespace vordale
