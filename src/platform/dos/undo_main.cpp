// VORUNDO.EXE: takes the last run back, as `vordale --undo` (or `-n --undo`) does;
// VORDALE.EXE starts it with its own command line.
#include "platform/dos/program.h"
#include "run/run.h"
#include "run/undo.h"

extern "C" [[noreturn]] void dos_start() {
  vordale::dos::run_program(vordale::Actions{.answer = vordale::usage_only,
                                             .check = vordale::usage_only,
                                             .undo = vordale::undo_board});
}
