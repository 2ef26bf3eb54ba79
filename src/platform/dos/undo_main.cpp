// VORUNDO.EXE: takes the last run back, as `vordale --undo` (or `-n --undo`) does;
// VORDALE.EXE starts it with its own command line.
#include "platform/dos/program.h"
#include "run/command_line.h"
#include "run/undo.h"

namespace {

vordale::ExitStatus usage(std::string_view why, vordale::Host& host) {
  host.console.clrscr();
  host.out.write(vordale::usage_screen(vordale::padded_version()));
  host.out.write(why);
  [[maybe_unused]] const vordale::Status flushed = host.out.flush();
  return vordale::ExitStatus::kUsage;
}

vordale::ExitStatus undo(std::span<const std::string> args, vordale::Host& host) {
  using vordale::UndoMode;
  const vordale::Command command = vordale::parse_command_line(args);
  if (command.kind == vordale::CommandKind::kUndo) {
    return vordale::run_undo(UndoMode::kReal, host, command.wait_seconds);
  }
  if (command.kind == vordale::CommandKind::kPreviewUndo) {
    return vordale::run_undo(UndoMode::kPreview, host, command.wait_seconds);
  }
  return usage("", host);
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  vordale::dos::run_program(undo, usage);
}
