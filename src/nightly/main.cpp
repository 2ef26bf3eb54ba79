// vordale-nightly: reads the settings it takes from the environment, then hands the
// command line and the real host to the nightly job.
#include <cstdlib>
#include <string>
#include <vector>

#include "nightly/nightly.h"
#ifdef _WIN32
#include "platform/system_host.h"
#include "platform/windows_nightly_host.h"
#else
#include "platform/posix_host.h"
#include "platform/posix_nightly_host.h"
#include "platform/posix_privilege.h"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vordale::nightly::Settings settings;
  // Read before the environment is replaced by a fixed one.
  for (const char* name : {"VORDALE_LOG", "VORDALE_NIGHTLY_WAIT", "VORDALE_NIGHTLY_KEEP",
                           "MAILTO", "LANG", "TZ"}) {
    if (const char* value = std::getenv(name)) {
      settings.environment[name] = value;
    }
  }
#ifdef _WIN32
  vordale::nightly::WindowsNightlyHost host;
  vordale::SystemHost system;  // the run's own file system, for VORDALE.CFG
  vordale::Host files = system.host();
  return vordale::nightly::run_nightly(args, settings, host, system.privileges(),
                                       files.files);
#else
  vordale::nightly::PosixNightlyHost host;
  vordale::PosixPrivileges privileges;
  vordale::PosixFileSystem files;
  return vordale::nightly::run_nightly(args, settings, host, privileges, files);
#endif
}
