// VORDALE.EXE: hands the DOS command line and the DOS host to the run.
#include "platform/dos/program.h"
#include "run/run.h"

extern "C" [[noreturn]] void dos_start() {
  vordale::dos::run_program(vordale::run, vordale::refuse_command_line);
}
