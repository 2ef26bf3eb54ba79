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
#include "platform/standard_streams.h"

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

// Standard output (handle 1, redirection works) and standard error (handle 2, on
// the screen: DOS cannot redirect it), one try at a time, for StandardOutput and
// StandardError. Standard output is written through at each write (DOS gathers it
// itself): on the screen it keeps its place among console writes, and a failure is
// seen at the write.
class DosStreams final : public StreamDevice {
 public:
  // What standard output goes to: the screen, or a file (a device that is not the
  // screen is written as a file is).
  static StdoutMode stdout_mode();
  // Where standard error meets standard output that goes to `mode`: on the one
  // screen, when standard output shows there.
  static ErrorMeets error_meets(StdoutMode mode) {
    return mode == StdoutMode::kScreen ? ErrorMeets::kOneFile : ErrorMeets::kApart;
  }
  Status write_through(std::string_view bytes) override;
  void write_error(std::string_view line) override;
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
