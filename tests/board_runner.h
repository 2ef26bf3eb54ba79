// Runs the built program on a board directory of its own, as a sysop would: in a new
// session with no controlling terminal (child_process.h), so it never draws on the
// tester's screen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vordale::testing {

// A fresh directory under the system's temporary folder, removed with the object.
class TempBoard {
 public:
  TempBoard();
  ~TempBoard();
  TempBoard(const TempBoard&) = delete;
  TempBoard& operator=(const TempBoard&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

// How long a test waits for what a working run surely does before it calls the run
// hung: far past any run of the tests, even under wine on a loaded machine. It only
// turns a hang into a failure; what a test waits for is the thing itself.
inline constexpr std::chrono::milliseconds kHang = std::chrono::minutes(3);

struct RunOptions {
  // As uid/gid 65534 when run by root, with the settings of the environment's
  // VORDALE_TEST_UNPRIVILEGED_ENV ("NAME=value ...") added.
  bool unprivileged = false;
  std::optional<std::string> stdout_path = {};  // standard output to this file
  // The reader goes away after this many bytes; with 0 there is never a reader.
  std::optional<size_t> stdout_close_after = {};
  std::optional<std::chrono::microseconds> kill_after = {};  // SIGKILL the run then
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + signal
  std::string out;  // standard output as the program wrote it
};

RunResult run_vordale(const std::filesystem::path& cwd,
                      const std::vector<std::string>& args,
                      const RunOptions& options = {});

// How a run started with RunningVordale meets its surroundings.
struct StartOptions {
  std::vector<int> closed_fds = {};  // closed when the run starts, as `>&-` does
  size_t pipe_capacity = 0;          // the standard output pipe's size; 0: the host's own
  bool nonblocking_stdout = false;   // the pipe's write end set O_NONBLOCK
  size_t file_size_limit = 0;        // RLIMIT_FSIZE in bytes, as a full disk; 0: none
  std::vector<int> ignored_signals = {};  // ignored when the run starts, as under nohup
};

// The built program started in the background on a board, with standard output on
// a pipe the test reads when it likes, so a run can be stalled at a known point
// (its output pipe full), signalled, and then let go.
class RunningVordale {
 public:
  RunningVordale(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                 const StartOptions& options = {});
  ~RunningVordale();  // a run still going is killed and waited for
  RunningVordale(const RunningVordale&) = delete;
  RunningVordale& operator=(const RunningVordale&) = delete;

  // Holds the run in its scan: reads standard output until a judged record's line
  // (one holding `line`) has come, then reads no more. The run writes nothing before
  // its scan (its output goes out 64 KiB at a time), so by then it holds the run lock
  // and has read the whole first block of records; and with the small pipe of
  // StartOptions::pipe_capacity it can then go no further than that pipe and its own
  // buffer hold: about 70 KB of output past the start, some 1,500 result lines.
  // The stall is the pipe's, so it is the same for a process of any kind (a Windows
  // program under wine too). False when the line did not come (the run ended first).
  bool wait_until_stalled(const std::string& line = " has been ",
                          std::chrono::milliseconds limit = kHang);
  // Reads standard output until it holds `text`; false at its end or after `limit`.
  bool read_until(const std::string& text, std::chrono::milliseconds limit = kHang);
  void send_signal(int signal_number) const;
  // Waits until a signal sent is no longer pending (the run has taken it).
  bool wait_until_delivered(int signal_number,
                            std::chrono::milliseconds limit = kHang) const;
  // Reads the rest of standard output and waits for the end. A run still going
  // after `limit` is killed: its status then reads as 128 + SIGKILL.
  RunResult finish(std::chrono::milliseconds limit = kHang);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  size_t capacity_ = 0;
  std::string out_;
  bool finished_ = false;
};

// Everything a directory holds, by each entry's path under it: its kind, mode and
// bytes (or a link's target), for tests that check a run changed nothing.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Bytes of a file; empty optional when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// How many times `what` stands in `text` (counted from each start, overlaps too).
size_t occurrences(const std::string& text, const std::string& what);

// A text fit for a failure message: CP437 glyphs, CR and LF written out.
std::string readable(const std::string& bytes);

// The first line where two byte texts differ, both shown readable.
std::string first_difference(const std::string& expected, const std::string& actual);

// The program the tests run: the built binary, or the words of the environment's
// VORDALE_TEST_COMMAND when set (such as "wine64 build-windows/vordale.exe").
std::vector<std::string> program_command();

// True when the program is the built binary, not one given by VORDALE_TEST_COMMAND
// (the Windows build under wine, whose runs cost far more).
bool native_program();

// Why a test that runs the built Linux program by its path (on a terminal of its
// own, under a memory cap) skips when another program is under test: it would only
// run again what the native stage ran.
inline constexpr const char* kLinuxProgramOnly =
    "runs the built Linux program itself, which the native stage checks";

// True when the tests run as root (and so can drop to an unprivileged user).
bool running_as_root();

}  // namespace vordale::testing
