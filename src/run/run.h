// One run of the program from start to end: command line, configuration, exemption
// list, user file, the scan with its result lines, and the bulletin.
#pragma once

#include <span>
#include <string>

#include "platform/host.h"

namespace vordale {

// Exit statuses of a run.
enum class ExitStatus : int {
  kCompleted = 0,
  kUsage = 1,
  kNoConfig = 2,
  kNoUserFile = 3,
  kUserFileNotWritable = 4,
  // A level write, the bulletin or standard output failed, or the user file was cut,
  // replaced or removed during the run.
  kCompletedWithFailures = 5,
  kInterrupted = 6,  // stopped at a record boundary when the sysop asked
  // `--undo` found nothing to undo: no VORDALE.UND, or its run was undone already.
  kNothingToUndo = 7,
};

// `args` are the arguments after the program name.
ExitStatus run(std::span<const std::string> args, Host& host);

}  // namespace vordale
