// The host on a POSIX system: the board's files through file descriptors, standard
// output as a DOS text stream on descriptor 1.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace vordale {

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> read_file(const std::string& path) override;
  bool can_open_for_reading(const std::string& path) override;
  std::unique_ptr<UserFileHandle> open_for_update(const std::string& path) override;
  std::unique_ptr<OutputFile> create_file(const std::string& path) override;
};

// Standard output: unbuffered on a terminal, so it keeps its place among console
// writes; block-buffered when redirected. Line ends go out as CR LF.
class StdoutText final : public TextOutput {
 public:
  explicit StdoutText(int fd);
  ~StdoutText() override;
  void write(std::string_view text) override;
  bool flush() override;

 private:
  bool send(std::string_view bytes);
  int fd_;
  bool buffered_;
  bool failed_ = false;
  std::string buffer_;
};

class NullConsole final : public Console {
 public:
  void clrscr() override {}
  void textattr(uint8_t) override {}
  void cprintf(std::string_view) override {}
};

// Makes a failing pipe an error value instead of a signal that ends the run.
void ignore_broken_pipes();

}  // namespace vordale
