// VORDALE.EXE: hands the DOS command line and the DOS host to the run, whose undo
// is VORUNDO.EXE's.
#include "platform/dos/program.h"
#include "run/check.h"
#include "run/run.h"

extern "C" [[noreturn]] void dos_start() {
  vordale::dos::run_program(vordale::Actions{.answer = vordale::answer,
                                             .check = vordale::check_board,
                                             .undo = vordale::dos::start_undo_program});
}
