#include "run/run.h"

#include <new>
#include <string>
#include <string_view>

#include "bulletin/layout.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/messages.h"
#include "run/root_rule.h"

namespace vordale {

namespace {

// The usage screen, then `why` when there is one.
void show_usage(std::string_view why, Host& host) {
  host.console.clrscr();
  host.out.write(usage_screen(padded_version()));
  host.out.write(why);
  [[maybe_unused]] const Status flushed = host.out.flush();
}

ExitStatus dispatch(std::span<const std::string> args, Host& host, Privileges& privileges,
                    Actions actions) {
  const Command command = parse_command_line(args);
  Actions::Action action = actions.check;
  switch (command.kind) {
    case CommandKind::kHelp:
    case CommandKind::kVersion:
    case CommandKind::kUsage:
      // The answers read nothing of the board.
      return actions.answer(command, host);
    case CommandKind::kUndo:
    case CommandKind::kPreviewUndo:
      action = actions.undo;
      break;
    case CommandKind::kRun:
    case CommandKind::kPreview:
      break;
  }
  // Whatever reads the board (a run, a preview, an undo) first settles who it runs
  // as.
  std::string refusal;
  if (!settle_root_rule(privileges, "vordale", refusal)) {
    host.err.line(refusal);
    return ExitStatus::kRefused;
  }
  return action(command, host);
}

}  // namespace

ExitStatus answer(const Command& command, Host& host) {
  if (command.kind == CommandKind::kUsage) {
    show_usage(command.bad_argument != 0 ? bad_number_line(command.bad_argument) : "",
               host);
    if (command.stray_word) {
      report(host.err, "'" + *command.stray_word + "'",
             stray_word_reason(*command.stray_word));
    }
    return ExitStatus::kUsage;
  }
  // The answers are no run: they neither clear the screen nor draw.
  host.out.write(command.kind == CommandKind::kHelp ? help_screen(padded_version())
                                                    : version_text());
  [[maybe_unused]] const Status flushed = host.out.flush();
  return ExitStatus::kCompleted;
}

ExitStatus usage_only(const Command&, Host& host) {
  return refuse_command_line("", host);
}

ExitStatus refuse_command_line(std::string_view why, Host& host) {
  show_usage(why, host);
  return ExitStatus::kUsage;
}

ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges,
               Actions actions) {
  try {
    return dispatch(args, host, privileges, actions);
  } catch (const std::bad_alloc&) {
    // Only the scan changes the user file, and it stops by itself when memory runs
    // out; anywhere else nothing was written yet.
    host.out.write(messages::kNoMemory);
    [[maybe_unused]] const Status flushed = host.out.flush();
    return ExitStatus::kCompletedWithFailures;
  }
}

}  // namespace vordale
