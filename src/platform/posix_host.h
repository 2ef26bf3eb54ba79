// The host on a POSIX system (Linux): the board's files through file descriptors,
// standard output as a DOS text stream on descriptor 1, the console on the terminal,
// the sysop's signals, and the clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/standard_streams.h"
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

// Standard output (descriptor 1) and standard error (descriptor 2), one try at a
// time, for StandardOutput and StandardError. On a terminal standard output is shown
// as glyphs; with a console on the same terminal it moves the console's cursor.
class PosixStreams final : public StreamDevice, public PipeDevice {
 public:
  // `screen` is the console's screen when standard output shows on it; `charset`
  // is the terminal's when it shows on one without a console.
  PosixStreams(ScreenEncoder* screen, Charset charset)
      : screen_(screen), charset_(charset) {}
  // What descriptor 1 goes to.
  static StdoutMode stdout_mode(StdoutAtStart at_start);
  Result<size_t> write(std::string_view bytes) override;
  Status await_room() override;
  Status write_through(std::string_view bytes) override;
  std::optional<size_t> unread() override;
  std::chrono::nanoseconds pause(std::chrono::milliseconds look) override;
  void write_error(std::string_view line) override;

 private:
  ScreenEncoder* screen_;
  Charset charset_;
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
// console call (see StandardOutput::before_console). Write errors are not acted on.
class TerminalConsole final : public Console {
 public:
  // `input_fd`: standard input when it is this terminal, else -1.
  TerminalConsole(int fd, bool owned, int input_fd, ScreenEncoder& screen,
                  StandardOutput& out);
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
  StandardOutput& out_;
  uint8_t attribute_ = 0x07;
};

// Local time and nanosleep.
class PosixClock final : public Clock {
 public:
  std::string local_time() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace vordale
