// Starts the programs the tests run (the built program, a shell, tee, unshare) as
// child processes: each in a new session of its own, so with no controlling
// terminal unless the test gives it one, and never drawing on the tester's screen.
// Everything the child needs is made before the fork; the child itself only moves
// descriptors, changes its directory, limits and user, and runs the program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vordale::testing {

// A descriptor slot of ChildOptions left at this is /dev/null.
inline constexpr int kDevNull = -1;

struct ChildOptions {
  std::filesystem::path cwd = {};  // the directory it runs in; empty: the test's own
  // What descriptors 0, 1 and 2 are: descriptors of the test's (the child's copies
  // of them, whatever their close-on-exec flag says), or kDevNull.
  int stdin_fd = kDevNull;
  int stdout_fd = kDevNull;
  int stderr_fd = kDevNull;
  // A terminal (a pseudo-terminal's slave) made the new session's controlling one.
  int controlling_terminal = -1;
  std::vector<int> closed_fds = {};  // closed just before the program starts
  // "NAME=value" settings over the test's own environment, or over nothing at all.
  std::vector<std::string> env = {};
  bool clean_env = false;
  std::vector<int> ignored_signals = {};  // SIG_IGN when the program starts, as nohup
  std::vector<std::pair<int, rlim_t>> limits = {};  // RLIMIT_* set to the value
  // The uid (and gid, with no other groups) it runs as; needs root.
  std::optional<uid_t> as_user = {};
  bool search_path = false;  // argv[0] looked for on PATH, as a shell would
};

// Starts argv[0] with `argv` as its words. Throws when no process could be made; a
// program that cannot start ends with status 127 (126: no such directory, or the
// user could not be taken).
pid_t start_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

struct ChildEnd {
  int status = -1;    // the exit status, or 128 + the signal that ended it
  long peak_kib = 0;  // its peak resident size
};

// Waits for the end of a child started so.
ChildEnd wait_for_child(pid_t pid);

// Starts `argv` and waits for its end.
ChildEnd run_child(const std::vector<std::string>& argv,
                   const ChildOptions& options = {});

}  // namespace vordale::testing
