// The POSIX host's signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the run to stop,
// a second one ends it at once; SIGCONT is counted.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>

#include "platform/host.h"

namespace vordale::posix {

// The terminal's modes while a cursor query's answer is awaited with echo off, for a
// second request, which ends the run at once, to put back.
struct SavedTerminalModes {
  volatile std::sig_atomic_t set = 0;
  int fd = -1;
  termios modes{};
};
extern SavedTerminalModes g_terminal_modes;

// Catches the signals that stop the run, unless the run was started with them
// ignored, and counts SIGCONT.
void catch_signals();

// What the signal handlers saw.
class SignalInterrupts final : public Interrupts {
 public:
  bool requested() const override;
  uint64_t continued() const override;
  const volatile std::sig_atomic_t* flag() const override;
};

}  // namespace vordale::posix
