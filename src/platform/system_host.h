// The host the program runs on, chosen when it is built: POSIX or Windows. Only the
// platform layer knows which.
#pragma once

#include <chrono>
#include <memory>

#include "platform/host.h"
#include "platform/privilege.h"

namespace vordale {

// The whole host of a run: the files, standard output and the console, found as
// the sysop's session has them. It lives for the run and puts back whatever it
// changed in the console when it goes.
class SystemHost {
 public:
  // `pipe_reader_wait`: how long in all the run waits, over all its console calls,
  // for the reader of a standard-output pipe to take what was written before them
  // (none unless given: a program that draws nothing needs none).
  explicit SystemHost(std::chrono::milliseconds pipe_reader_wait = {});
  ~SystemHost();
  SystemHost(const SystemHost&) = delete;
  SystemHost& operator=(const SystemHost&) = delete;
  Host host();
  // The rights the program runs with (on a host without accounts: none to change).
  Privileges& privileges();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vordale
