// One run of the program from start to end: command line, configuration, exemption
// list, user file, the scan with its result lines, and the bulletin.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/privilege.h"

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
  // Refused before anything was read: root in a directory others may write, a
  // change to the directory's owner that failed, or another run held the lock longer
  // than --wait allows.
  kRefused = 8,
};

// `args` are the arguments after the program name. Run as root (`privileges` says
// so), a run, preview or undo first applies the rule for root in the current
// directory: it goes on as the directory's owner, or as root, or is refused.
ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges);

// The same on a host without accounts.
ExitStatus run(std::span<const std::string> args, Host& host);

// The usage screen and then `why` (a line ending in "\n"), status 1: for a command
// line the host could not hand over whole (DOS cuts one past 126 characters), which
// must never run on a piece of itself.
ExitStatus refuse_command_line(std::string_view why, Host& host);

}  // namespace vordale
