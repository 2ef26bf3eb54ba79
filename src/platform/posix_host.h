// The host on a POSIX system (Linux): the board's files through file descriptors,
// standard output as a DOS text stream on descriptor 1, the console on the terminal,
// the sysop's signals, and the clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/buffered_output.h"
#include "platform/host.h"
#include "text/screen.h"

namespace vordale {

// The board's files. Only regular files are ever opened for use: a FIFO, device or
// directory is looked at through an O_PATH descriptor and refused without being
// opened. Run as root, a symbolic link on the way (of any component) is followed only
// when root or the owner of the file it leads to made it.
class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override;
  Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, Access access, std::optional<Owner> owner) override;
  Result<FileMove> move_file(const std::string& from, const std::string& to) override;
  Status may_write(const std::string& path) override;
  std::string full_path(const std::string& path) override;
  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override;
  bool privileged() const override;
};

// The directory `path` names, looked up as the file system's opens look up a file:
// run as root, every link on the way must be root's or the owner's of what it leads
// to. Answers an O_PATH descriptor of it, which the caller closes.
Result<int> open_directory_by_link_rule(const std::string& path);

// A regular file opened for reading by the rules of PosixFileSystem::open_input,
// and the directory it was found in: `fd` and `dir` (O_PATH) are the caller's to
// close; `name` is the file's name in `dir`.
struct OpenedRegular {
  int fd = -1;
  int dir = -1;
  std::string name;
};
// With `owner` set the file must belong to that account.
Result<OpenedRegular> open_regular_for_reading(const std::string& path,
                                               std::optional<Owner> owner);

// The byte offset of the run lock in the user file: one byte far past any record, so
// the board's own record locks never meet it.
inline constexpr int64_t kRunLockOffset = 0x7FFFFFFF00000000;

// Whether descriptor 1 was there when the run began.
enum class StdoutAtStart { kOpen, kClosed };

// Standard output. Redirected: the raw bytes, block-buffered. On a terminal:
// unbuffered, so it keeps its place among console writes, and shown as glyphs; with
// a console on the same terminal it moves the console's cursor. Line ends go out as
// CR LF either way. A standard output that was closed at start takes everything and
// keeps nothing, and that is no failure.
class StdoutText final : public TextOutput {
 public:
  // `screen` is the console's screen when standard output shows on it; `charset`
  // is the terminal's when it shows on one without a console.
  StdoutText(int fd, ScreenEncoder* screen, Charset charset, StdoutAtStart at_start);
  ~StdoutText() override;
  StdoutText(const StdoutText&) = delete;
  StdoutText& operator=(const StdoutText&) = delete;
  void write(std::string_view text) override;
  Status flush() override;
  // Called before every console call and every line on standard error: what was
  // written is handed on, and when it goes into a pipe the reader is given the time
  // to take it (`| tee log` on the same screen), so the screen shows both in
  // program order.
  void before_console();
  // True when the last text written ended its line (or nothing was written).
  bool at_line_start() const { return at_line_start_; }
  // True when standard output goes into a pipe (`| tee log`).
  bool piped() const { return pipe_; }

 private:
  class Sink final : public ByteSink {
   public:
    explicit Sink(int fd) : fd_(fd) {}
    Status send(std::string_view bytes) override;

   private:
    int fd_;
  };
  // Waits until the pipe is empty, but no more than 200 ms in all over the run;
  // `fresh`: lines were handed on since the last console call.
  void wait_for_pipe_reader(bool fresh);

  int fd_;
  bool terminal_;
  bool pipe_;
  bool discard_;
  ScreenEncoder* screen_;
  Charset charset_;
  Sink sink_;
  BufferedDosText buffered_;
  Status terminal_failure_;
  bool written_since_console_ = false;
  bool at_line_start_ = true;
  std::chrono::steady_clock::duration reader_wait_left_;
};

// The terminal's answer to a question for the cursor's row, read from standard
// input where that is the console's terminal. The answer is read with echo and line
// editing off, within a short limit; an answer that comes later is still taken (at
// the next console call, or waited for a while at the end), so it is never left on
// the terminal's input for the shell to read, and the terminal's modes are put back.
class CursorQuery {
 public:
  // `input_fd`: standard input when it is the console's terminal, else -1 (never
  // asks).
  explicit CursorQuery(int input_fd) : fd_(input_fd) {}
  ~CursorQuery();
  CursorQuery(const CursorQuery&) = delete;
  CursorQuery& operator=(const CursorQuery&) = delete;
  // The cursor's row, asked on `console_fd` when the run is in the terminal's
  // foreground and nothing typed waits on its input; none when no answer came in
  // time.
  std::optional<int> ask(int console_fd);
  // Takes an answer that came after its time, without waiting for it.
  void take_late_answer();

 private:
  // Reads until the answer has come or `limit` has passed; true when it came.
  bool read_answer(std::chrono::milliseconds limit);
  void put_modes_back();
  int fd_;
  bool awaiting_ = false;  // the terminal's modes are changed for the answer
  std::string input_;
  std::optional<int> row_;
};

// The console on a terminal descriptor. Standard output is settled before every
// console call (see StdoutText::before_console). Write errors are not acted on.
class TerminalConsole final : public Console {
 public:
  // `input_fd`: standard input when it is this terminal, else -1.
  TerminalConsole(int fd, bool owned, int input_fd, ScreenEncoder& screen,
                  StdoutText& out);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  void clrscr() override;
  void textattr(uint8_t attribute) override { attribute_ = attribute; }
  void cprintf(std::string_view text) override;

 private:
  int fd_;
  bool owned_;
  CursorQuery query_;
  ScreenEncoder& screen_;
  StdoutText& out_;
  uint8_t attribute_ = 0x07;
};

// Standard error, descriptor 2; a failing write is let go. Its lines come after
// what standard output printed before them, also where both go into one log
// (`>>log 2>&1`) or onto one screen through a pipe (`| tee log`): standard output is
// handed on first and its pipe's reader given the time to take it, as before a
// console call. A message that standard output left without its line end gets one
// where the two meet (one file, or a terminal that a pipe's reader may show
// standard output on), so the two never run together on one line.
class StderrOutput final : public ErrorOutput {
 public:
  // `shared`: standard error is the very file standard output writes to;
  // `terminal`: standard error is a terminal.
  void follow(StdoutText& out, bool shared, bool terminal) {
    out_ = &out;
    shared_ = shared;
    terminal_ = terminal;
  }
  void line(std::string_view text) override;

 private:
  StdoutText* out_ = nullptr;
  bool shared_ = false;
  bool terminal_ = false;
};

// Local time and nanosleep.
class PosixClock final : public Clock {
 public:
  std::string local_time() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace vordale
