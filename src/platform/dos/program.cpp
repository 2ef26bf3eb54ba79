#include "platform/dos/program.h"

#include <string>
#include <vector>

#include "platform/dos/command_tail.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_host.h"

namespace vordale::dos {

void run_program(ExitStatus (*body)(std::span<const std::string> args, Host& host),
                 ExitStatus (*refuse)(std::string_view why, Host& host)) {
  // DOS gives its major version in the low byte and the minor one in the high
  // byte, 3.30 as 3 and 30.
  const uint16_t version = dos::version();
  const unsigned major = version & 0xFFu;
  const unsigned minor = version >> 8;
  if (major < 3 || (major == 3 && minor < 30)) {
    fail_at_once(" ERROR: VORDALE NEEDS DOS 3.3 OR LATER!\r\n", 5);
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
  Host host{.files = files,
            .out = out,
            .err = err,
            .console = console,
            .interrupts = interrupts,
            .clock = clock,
            .memory = memory};
  const ExitStatus status =
      command_tail_whole(tail) ? body(args, host) : refuse(kCommandLineCut, host);
  exit(static_cast<uint8_t>(status));
}

}  // namespace vordale::dos
