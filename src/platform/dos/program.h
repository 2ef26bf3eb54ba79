// What both DOS programs do around their work: check the machine (DOS 3.3),
// catch Ctrl-C, split the command line, make the host, and hand the status to DOS
// as the ERRORLEVEL.
#pragma once

#include <span>
#include <string>

#include "platform/dos/dos_host.h"
#include "platform/host.h"
#include "run/run.h"

namespace vordale::dos {

// Runs the command line's words over the DOS host with the program's `actions`, and
// ends the program with its status. A command line that DOS cut is never run: the
// usage screen says why.
[[noreturn]] void run_program(Actions actions);

// The program that takes a run back: VORUNDO.EXE, beside VORDALE.EXE. The code of
// both does not fit the one 64 KB code segment a DOS program built by gcc -m16 can
// have, so `vordale --undo` starts it.
inline constexpr std::string_view kUndoProgram = "VORUNDO.EXE";

// VORDALE.EXE's undo: VORUNDO.EXE, started with the same command line, whose status
// is the run's.
ExitStatus start_undo_program(const Command& command, Host& host);

}  // namespace vordale::dos
