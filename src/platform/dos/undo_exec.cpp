// `vordale --undo` in VORDALE.EXE: starts VORUNDO.EXE, found beside VORDALE.EXE,
// with the same command line, and takes its status as the run's.
#include <array>
#include <string>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/program.h"
#include "run/diagnostics.h"
#include "run/undo.h"

namespace vordale {

ExitStatus run_undo(UndoMode, Host& host, std::optional<int64_t>) {
  const std::string path =
      dos::beside(dos::program_path(), std::string(dos::kUndoProgram));
  const dos::Answer started = dos::execute(path.c_str(), dos::command_tail());
  if (!started.ok()) {
    host.out.write(" ERROR: VORUNDO.EXE COULD NOT BE STARTED: NOTHING WAS CHANGED!\n");
    report(host.err, path, dos::error_text(started.error));
    [[maybe_unused]] const Status flushed = host.out.flush();
    return ExitStatus::kCompletedWithFailures;
  }
  return static_cast<ExitStatus>(started.value);
}

}  // namespace vordale
