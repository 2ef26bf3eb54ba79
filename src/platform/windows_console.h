// The Windows console and standard streams: the console's control events (Ctrl-C,
// Ctrl-Break, a closing console) as the run's interrupts, the 80-column screen on
// the console in code page 437 with PC attributes, and standard output and error
// under the shared standard streams.
#pragma once

#include <chrono>
#include <memory>

#include "platform/host.h"

namespace vordale::windows {

// The console, standard output and standard error as the session has them. The
// console gets back its code page, colours and mode when this goes, after standard
// output was flushed.
class ConsoleStreams {
 public:
  // `pipe_reader_wait`: as for SystemHost.
  explicit ConsoleStreams(std::chrono::milliseconds pipe_reader_wait);
  ~ConsoleStreams();
  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;
  TextOutput& out();
  ErrorOutput& err();
  Console& console();
  const Interrupts& interrupts() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vordale::windows
