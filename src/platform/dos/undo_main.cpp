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
  if (args.size() == 1 && args[0] == "--undo") {
    return vordale::run_undo(UndoMode::kReal, host);
  }
  if (args.size() == 2 && vordale::is_preview_word(args[0]) && args[1] == "--undo") {
    return vordale::run_undo(UndoMode::kPreview, host);
  }
  return usage("", host);
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  vordale::dos::run_program(undo, usage, vordale::dos::LevelLimit::kNone);
}
