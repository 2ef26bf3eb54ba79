// The host on a POSIX system: the board's files through file descriptors, standard
// output as a DOS text stream on descriptor 1.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "text/screen.h"

namespace vordale {

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> read_text_file(const std::string& path,
                                            std::optional<size_t> max_lines) override;
  bool can_open_for_reading(const std::string& path) override;
  std::unique_ptr<UserFileHandle> open_user_file(const std::string& path,
                                                 bool writable) override;
  bool may_write(const std::string& path) override;
  std::string full_path(const std::string& path) override;
  std::unique_ptr<ReplacementFile> replace_file(const std::string& path) override;
};

// Standard output. Redirected: the raw bytes, block-buffered. On a terminal:
// unbuffered, so it keeps its place among console writes, and shown as glyphs; with
// a console on the same terminal it moves the console's cursor. Line ends go out as
// CR LF either way.
class StdoutText final : public TextOutput {
 public:
  // `screen` is the console's screen when standard output shows on it; `charset`
  // is the terminal's when it shows on one without a console.
  StdoutText(int fd, ScreenEncoder* screen, Charset charset);
  ~StdoutText() override;
  void write(std::string_view text) override;
  bool flush() override;

 private:
  bool send(std::string_view bytes);
  int fd_;
  bool terminal_;
  ScreenEncoder* screen_;
  Charset charset_;
  bool failed_ = false;
  std::string buffer_;
};

// The console on a terminal descriptor. Standard output is flushed before every
// console call, so a redirected log that ends on the same screen (`| tee log`) shows
// its lines in program order. Write errors are not acted on.
class TerminalConsole final : public Console {
 public:
  TerminalConsole(int fd, bool owned, ScreenEncoder& screen, TextOutput& out);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  void clrscr() override;
  void textattr(uint8_t attribute) override { attribute_ = attribute; }
  void cprintf(std::string_view text) override;

 private:
  int fd_;
  bool owned_;
  ScreenEncoder& screen_;
  TextOutput& out_;
  uint8_t attribute_ = 0x07;
};

}  // namespace vordale
