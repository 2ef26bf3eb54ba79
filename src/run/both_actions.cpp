// The program with both actions of its own: the checking run and the undo, each
// done here. DOS links neither: its two programs pass their own.
#include "run/check.h"
#include "run/run.h"
#include "run/undo.h"

namespace vordale {

ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges) {
  return run(args, host, privileges,
             Actions{.answer = answer, .check = check_board, .undo = undo_board});
}

ExitStatus run(std::span<const std::string> args, Host& host) {
  NoPrivileges none;
  return run(args, host, none);
}

}  // namespace vordale
