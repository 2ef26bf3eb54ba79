// Hands the command line and the real host to the run.
#include <string>
#include <vector>

#include "platform/posix_host.h"
#include "run/run.h"

int main(int argc, char** argv) {
  vordale::ignore_broken_pipes();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vordale::PosixHost posix;
  vordale::Host host = posix.host();
  return static_cast<int>(vordale::run(args, host));
}
