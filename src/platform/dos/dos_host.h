// The host on DOS: the board's files through int 21h handles, standard output as
// the DOS stream on handle 1 (redirection works), standard error on handle 2, the
// console as the BIOS text screen (int 10h), Ctrl-C or Ctrl-Break as the run's
// interrupt, and the clock of DOS and the BIOS.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"

namespace vordale::dos {

// The board's files. DOS has no accounts and no links: every file is the run's
// own, and only files on a disk are ever used (a device name is refused).
class DosFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override;
  Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, Access access, std::optional<Owner> owner) override;
  Result<FileMove> move_file(const std::string& from, const std::string& to) override;
  Status may_write(const std::string& path) override;
  std::string full_path(const std::string& path) override;
  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override;
  bool privileged() const override { return false; }
};

// The byte the run lock takes: past the last byte any FAT file can have, so no
// record lock of the board ever meets it.
inline constexpr uint32_t kRunLockOffset = 0xFFFFFFFE;

// Standard output, written through at once with CR LF line ends: on the screen it
// keeps its place among console writes, and a failure is seen at the write.
class DosStdout final : public TextOutput {
 public:
  void write(std::string_view text) override;
  Status flush() override { return failure_; }
  // True when standard output shows on the screen and its last text left the
  // cursor inside a line.
  bool on_screen_within_a_line() const;

 private:
  void send(const char* bytes, uint16_t count);
  Status failure_;
  bool at_line_start_ = true;
};

// Standard error, handle 2 (on the screen: DOS cannot redirect it). A message that
// standard output left on the screen without its line end gets one first, so a
// reason never runs on from it.
class DosStderr final : public ErrorOutput {
 public:
  explicit DosStderr(const DosStdout& out) : out_(out) {}
  void line(std::string_view text) override;

 private:
  const DosStdout& out_;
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

// The heap's largest free block, as the run asks before its scan.
class DosMemory final : public Memory {
 public:
  std::optional<size_t> largest_free() const override;
};

// Ctrl-C or Ctrl-Break pressed: the scan stops at the record boundary. DOS has no
// stop and continue.
class DosInterrupts final : public Interrupts {
 public:
  bool requested() const override;
  uint64_t continued() const override { return 0; }
};

// DOS's date and time (int 21h), and the BIOS's wait (int 15h).
class DosClock final : public Clock {
 public:
  std::string local_time() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace vordale::dos
