/*
 * Polls a lock through the caller's callbacks, checking for an interrupt only after a try finds it
 * held, so a free lock is taken even with an interrupt pending.
 */
#include "platform/run_lock.h"

#include <chrono>
#include <thread>

namespace vordale {

LockResult wait_for_run_lock(const std::function<LockTry()>& try_lock,
                             const std::function<bool()>& interrupted,
                             const std::function<void()>& before_waiting) {
  bool told = false;
  for (;;) {
    switch (try_lock()) {
      case LockTry::kTaken:
        return LockResult::kLocked;
      case LockTry::kUnavailable:
        return LockResult::kUnavailable;
      case LockTry::kHeld:
        break;
    }
    if (interrupted()) {
      return LockResult::kInterrupted;
    }
    if (!told) {
      before_waiting();
      told = true;
    }
    // An interrupt during this pause is noticed only after the next try, which may still return
    // kLocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vordale
