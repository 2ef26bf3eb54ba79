// Hands the command line and the real host to the run.
#include <string>
#include <vector>

#include "platform/system_host.h"
#include "run/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vordale::SystemHost system;
  vordale::Host host = system.host();
  return static_cast<int>(vordale::run(args, host, system.privileges()));
}
