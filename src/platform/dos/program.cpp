/*
 * Checks the DOS version before setting anything up, then builds the host's parts as locals and
 * lends them to the run. A command tail that was cut goes to the refusal instead, over the same
 * host. Either way the status returned ends the program.
 */
#include "platform/dos/program.h"

#include <string>
#include <vector>

#include "platform/dos/command_tail.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_host.h"
#include "run/messages.h"

namespace vordale::dos {

void run_program(Actions actions) {
  // DOS gives its major version in the low byte and the minor one in the high
  // byte, 3.30 as 3 and 30.
  const uint16_t version = dos::version();
  const unsigned major = version & 0xFFu;
  const unsigned minor = version >> 8;
  // The word 0x1E03 gives major 3 and minor 30 and passes; 0x1403 gives minor 20 and stops here.
  if (major < 3 || (major == 3 && minor < 30)) {
    fail_at_once(messages::kDosTooOld, 5);
  }
  catch_interrupts();
  const std::span<const uint8_t, 128> tail(command_tail(), 128);
  const std::vector<std::string> args = split_command_tail(tail);
  DosFileSystem files;
  DosStreams streams;
  const StdoutMode mode = DosStreams::stdout_mode();
  StandardOutput out(streams, nullptr, mode, std::chrono::milliseconds(0));
  StandardError err(streams, out, DosStreams::error_meets(mode), ErrorLineEnd::kCrLf);
  BiosConsole console;
  DosInterrupts interrupts;
  DosClock clock;
  DosMemory memory;
  // Host holds references, so the locals above must outlive the run.
  Host host{.files = files,
            .out = out,
            .err = err,
            .console = console,
            .interrupts = interrupts,
            .clock = clock,
            .memory = memory};
  NoPrivileges none;
  const ExitStatus status = command_tail_whole(tail)
                                ? run(args, host, none, actions)
                                : refuse_command_line(messages::kCommandLineCut, host);
  // Control never returns from here, so the locals' destructors do not run.
  exit(static_cast<uint8_t>(status));
}

}  // namespace vordale::dos
