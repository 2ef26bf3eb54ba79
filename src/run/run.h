// One run of the program from start to end: the command line read, and the work it
// asks for (a checking or listing run, an undo, or one of the answers) done.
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

struct Command;

// What performs the work a command line asks for, filled in by the program that
// links it: every host but DOS links all three; on DOS, VORDALE.EXE passes a
// starter of VORUNDO.EXE for the undo, and VORUNDO.EXE the undo and the usage
// screen for everything else.
struct Actions {
  using Action = ExitStatus (*)(const Command& command, Host& host);
  Action answer;  // --help, --version or the usage screen
  Action check;   // a checking or listing run, real or previewed
  Action undo;    // `--undo`, real or previewed (`-n --undo`)
};

// The answers of a program that runs: the help, the version or the usage screen
// (with the reason on standard error for a stray word).
ExitStatus answer(const Command& command, Host& host);

// The usage screen alone, status 1, whatever the command line asked: for every
// action a program does not do.
ExitStatus usage_only(const Command& command, Host& host);

// `args` are the arguments after the program name. Run as root (`privileges` says
// so), a run, preview or undo first applies the rule for root in the current
// directory: it goes on as the directory's owner, or as root, or is refused.
ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges,
               Actions actions);

// The same with both actions of this program's own (every host but DOS).
ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges);

// The same on a host without accounts.
ExitStatus run(std::span<const std::string> args, Host& host);

// The usage screen and then `why` (a line ending in "\n"), status 1: for a command
// line the host could not hand over whole (DOS cuts one past 126 characters), which
// must never run on a piece of itself.
ExitStatus refuse_command_line(std::string_view why, Host& host);

}  // namespace vordale
