// The host on DOS: the board's files through int 21h handles, standard output as
// the DOS stream on handle 1 (redirection works), the console as the BIOS text
// screen (int 10h), and Ctrl-C or Ctrl-Break as the run's interrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"

namespace vordale::dos {

class DosFileSystem final : public FileSystem {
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

// Standard output, written through at once with CR LF line ends: on the screen it
// keeps its place among console writes, and a failure is seen at the write.
class DosStdout final : public TextOutput {
 public:
  void write(std::string_view text) override;
  bool flush() override { return !failed_; }

 private:
  void send(const char* bytes, uint16_t count);
  bool failed_ = false;
};

// The text screen through the BIOS, 80 columns. Without an 80-column text mode
// there is no console, and every call does nothing.
class BiosConsole final : public Console {
 public:
  BiosConsole();
  void clrscr() override;
  void textattr(uint8_t attribute) override { attribute_ = attribute; }
  void cprintf(std::string_view text) override;

 private:
  bool present_ = false;
  uint8_t rows_ = 25;
  uint8_t attribute_ = 0x07;
};

// Ctrl-C or Ctrl-Break pressed, or the heap grown so full that the next record
// might not fit: either stops the scan at the record boundary, as an interrupt
// does. The heap's stop is said on standard output when it is asked for, and the
// run then ends with status 5.
class DosInterrupts final : public Interrupts {
 public:
  explicit DosInterrupts(TextOutput& out) : out_(out) {}
  bool requested() const override;
  // True once the heap was the reason a stop was asked for.
  bool stopped_for_memory() const { return memory_stop_; }

 private:
  TextOutput& out_;
  mutable bool memory_stop_ = false;
};

// Free room the heap keeps for a record and the end of the run: the scan stops
// before the largest free block gets smaller. The most one record can ask for is a
// new block of the bulletin (2 KB) and the line index doubling (4 KB: more than
// 1024 lines never fit); the end of the run needs less than 2 KB.
inline constexpr size_t kHeapReserve = 8 * 1024;

// One line on standard error: "vordale: WHAT: REASON".
void report(std::string_view what, std::string_view reason);

}  // namespace vordale::dos
