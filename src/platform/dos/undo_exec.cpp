// `vordale --undo` in VORDALE.EXE: starts VORUNDO.EXE, found beside VORDALE.EXE,
// with the same command line, and takes its status as the run's.
#include <string>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/program.h"
#include "run/diagnostics.h"
#include "run/messages.h"

namespace vordale::dos {

ExitStatus start_undo_program(const Command&, Host& host) {
  const std::string path = beside(program_path(), std::string(kUndoProgram));
  const Answer started = execute(path.c_str(), command_tail());
  if (!started.ok()) {
    host.out.write(messages::kUndoProgramNotStarted);
    report(host.err, path, error_text(started.error));
    [[maybe_unused]] const Status flushed = host.out.flush();
    return ExitStatus::kCompletedWithFailures;
  }
  return static_cast<ExitStatus>(started.value);
}

}  // namespace vordale::dos
