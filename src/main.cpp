// Hands the command line and the real host to the run.
#include <chrono>
#include <string>
#include <vector>

#include "platform/system_host.h"
#include "run/run.h"

// How long in all a run waits for the reader of a standard-output pipe to take what
// was written before a console drawing (`| tee log` on the same screen), so the
// screen shows both in program order; a reader that does not keep up (`| less` on a
// full screen) is then no longer waited for.
constexpr auto kPipeReaderWait = std::chrono::milliseconds(200);

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vordale::SystemHost system(kPipeReaderWait);
  vordale::Host host = system.host();
  return static_cast<int>(vordale::run(args, host, system.privileges()));
}
