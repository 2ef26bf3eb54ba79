#include "platform/posix_signals.h"

#include <atomic>

namespace vordale::posix {

namespace {

// Set by the signal handlers, read by the run between records. A handler can reach
// nothing else, so these are the one piece of state outside the host's objects.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<uint64_t> g_continued{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

}  // namespace

SavedTerminalModes g_terminal_modes;

namespace {

extern "C" void on_interrupt(int signal_number) {
  if (g_interrupted != 0) {
    // The second request ends the run at once.
    if (g_terminal_modes.set != 0) {
      ::tcsetattr(g_terminal_modes.fd, TCSANOW, &g_terminal_modes.modes);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  g_interrupted = 1;
}

extern "C" void on_continue(int) {
  g_continued.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run at the next record boundary,
// unless the run was started with them ignored (nohup, a background job). No
// SA_RESTART: a wait in progress returns, so it can look at the request. SIGCONT is
// counted, so the run reads the record in hand again after a stop.
void catch_signals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ::sigaction(signal_number, &act, nullptr);
  }
  struct sigaction act {};
  act.sa_handler = on_continue;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &act, nullptr);
}

bool SignalInterrupts::requested() const {
  return g_interrupted != 0;
}

const volatile std::sig_atomic_t* SignalInterrupts::flag() const {
  return &g_interrupted;
}

uint64_t SignalInterrupts::continued() const {
  return g_continued.load(std::memory_order_relaxed);
}

}  // namespace vordale::posix
