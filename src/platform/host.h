// The outside world as the program sees it: the files of the board, standard output
// and error, the console, the clock and the sysop's interrupts. Every call is one try
// at the OS and answers what happened, with the host's reason when it failed; how
// long to wait, what to say and when to stop is the run's business. Tests hand the
// run an in-memory host that can fail, shorten, cut or stall any of these calls.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vordale {

// How the user file is opened.
enum class Access { kReadOnly, kReadWrite };

// The account that owns a file, where the host has accounts (a POSIX uid).
using Owner = uint32_t;

// What one try at the run lock found.
enum class LockState {
  kTaken,
  kHeld,         // another run holds it
  kUnavailable,  // the host cannot give this lock (no locks on this file system)
};

struct LockTry {
  LockState state = LockState::kUnavailable;
  // kHeld: who holds it, when the host can tell ("process 4242"); kUnavailable: the
  // host's reason. Empty otherwise.
  std::string detail;
};

// A regular file opened for reading from its start (the text files, the journal).
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads the next bytes into `buffer`; 0 at the end of the file.
  virtual Result<size_t> read(std::span<char> buffer) = 0;
  // The account that owns the file, where the host has accounts.
  virtual std::optional<Owner> owner() const = 0;
};

// The user file, opened without creating or truncating it. Offsets count from the
// start of the file.
class UserFileHandle {
 public:
  virtual ~UserFileHandle() = default;
  // One read of up to `buffer.size()` bytes at `offset`: the bytes it gave, which
  // may be fewer; 0 at or beyond the end of the file.
  virtual Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) = 0;
  // One write of `bytes` at `offset`: how many it took, which may be fewer.
  virtual Result<size_t> write_at(int64_t offset, std::span<const uint8_t> bytes) = 0;
  // The file's size now.
  virtual Result<int64_t> size() = 0;
  // Cuts the file to `size` bytes.
  virtual Status cut_to(int64_t size) = 0;
  // Where the hole that ends at `offset` begins (a hole is a run of never-written
  // bytes, as a write past the end leaves); `offset` itself when there is none or
  // the host cannot tell.
  virtual int64_t hole_start_before(int64_t offset) = 0;
  // Every write made so far reaches the disk.
  virtual Status sync() = 0;
  // One try at the lock that keeps a second run off this file until this one ends.
  // It never meets the board's own record locks.
  virtual LockTry try_lock() = 0;
  // True while `path` still names the file that is open here (it was not replaced
  // or removed since the open).
  virtual bool still_named_by(const std::string& path) = 0;
  // The account that owns the file, where the host has accounts.
  virtual std::optional<Owner> owner() const { return std::nullopt; }
};

// What moving a file to another name found.
enum class FileMove {
  kMoved,
  kAbsent,  // there was no file of that name: nothing was moved
};

// A file written whole under a name of its own beside the file it replaces (or
// creates), and put in that file's place once asked. Until then the old file stays
// as it is; a new file dropped before it was put in place is removed.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Reserves room for `bytes` bytes in all, so a full disk shows before anything
  // of the old file is touched (needed where the file is rewritten in place).
  virtual Status reserve(int64_t bytes) = 0;
  // Writes all of `bytes` after what was written before.
  virtual Status write(std::string_view bytes) = 0;
  // The same, where the host can, while the caller goes on: `bytes` must stay as
  // they are until the next call on the file, which waits for the write first. A
  // failure is the next call's result. Without such a way, the write itself.
  virtual Status write_behind(std::string_view bytes) { return write(bytes); }
  // Flushes what was written to the disk.
  virtual Status sync() = 0;
  // Flushes what was written to the disk, the file's times left to the host
  // (fdatasync): what a file that only grows needs before the writes that rely on it.
  virtual Status sync_data() = 0;
  // Cuts what was written to its first `size` bytes; later writes go on from there.
  virtual Status cut_to(int64_t size) = 0;
  // Flushes the file to the disk and puts it in place of the old one. The file stays
  // open: later writes go to it under its new name.
  virtual Status put_in_place() = 0;
  // True when this is the old file itself, rewritten in place (no new file could be
  // made beside it): every write then overwrites the old bytes, so nothing may be
  // written before all of it is known and its room reserved.
  virtual bool in_place() const { return false; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file for reading. A FIFO, device or directory is never
  // opened at all, and never blocks the call.
  virtual Result<std::unique_ptr<InputFile>> open_input(const std::string& path) = 0;
  // Opens the user file: an existing regular file, never created or truncated. With
  // `owner` set the file must belong to that account.
  virtual Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, Access access, std::optional<Owner> owner) = 0;
  // Whether the run may open `path` for writing (asked without opening it so).
  virtual Status may_write(const std::string& path) = 0;
  // `path` as a full path from the root, for the sysop to read; as given when the
  // host cannot tell.
  virtual std::string full_path(const std::string& path) = 0;
  // Starts a file that is to replace `path` (or to be created there) whole. Fails
  // when it cannot be made, or when `path` is a file the run may not write or a
  // directory; the old file is then left as it is.
  virtual Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) = 0;
  // Gives the file `from` the name `to` (both in the run's directory), in one step
  // that replaces a file named `to`; a link is moved as a link, never followed.
  virtual Result<FileMove> move_file(const std::string& from, const std::string& to) = 0;
  // True when the run has the rights of the machine's administrator (root): files
  // of other accounts are then opened only as those accounts allow.
  virtual bool privileged() const = 0;
};

// Standard output as a DOS text stream: every "\n" goes out as CR LF, every other
// byte as it is. A failure is remembered; later writes are dropped, never fatal.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::string_view text) = 0;
  // Writes one line: `text` ends in an LF and holds no other. The same bytes as
  // write(text); an output that can take a line it need not look through does it
  // quicker.
  virtual void write_line(std::string_view text) { write(text); }
  // Hands everything buffered to the host; failed once any write has failed.
  virtual Status flush() = 0;
};

// Standard error: one line per failure that has a reason, as given.
class ErrorOutput {
 public:
  virtual ~ErrorOutput() = default;
  virtual void line(std::string_view text) = 0;
};

// The 80-column colour text screen. Without a console every call does nothing.
class Console {
 public:
  virtual ~Console() = default;
  // Clears the screen and homes the cursor.
  virtual void clrscr() = 0;
  // Makes a PC attribute byte (foreground, background, blink) the current one.
  virtual void textattr(uint8_t attribute) = 0;
  // Writes `text` at the cursor in the current attribute. Bytes are shown, never
  // interpreted as a format: a "%" in the text is a "%" on the screen.
  virtual void cprintf(std::string_view text) = 0;
};

// Whether the sysop asked the run to stop (Ctrl-C, SIGTERM, a hang-up), and whether
// the run was stopped and continued (Ctrl-Z, then fg).
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual bool requested() const = 0;
  // How many times the run was continued after a stop; it grows by one each time.
  virtual uint64_t continued() const = 0;
  // Where requested() only reads a flag that a signal handler sets (not 0: asked),
  // the flag, so a loop over many records can read it without a call; else nullptr.
  virtual const volatile std::sig_atomic_t* flag() const { return nullptr; }
};

// The time of day and a pause.
class Clock {
 public:
  virtual ~Clock() = default;
  // Now, as "YYYY-MM-DD HH:MM:SS" in local time.
  virtual std::string local_time() const = 0;
  // Waits about `duration`; an interrupt may end the wait early.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// What the host can tell of its memory.
class Memory {
 public:
  virtual ~Memory() = default;
  // The largest block the host could give now; nullopt where it cannot tell (a host
  // with virtual memory).
  virtual std::optional<size_t> largest_free() const = 0;
};

// The memory of a host that cannot tell.
class UntoldMemory final : public Memory {
 public:
  std::optional<size_t> largest_free() const override { return std::nullopt; }
};
inline const UntoldMemory kUntoldMemory;

// A host that is never interrupted.
class NoInterrupts final : public Interrupts {
 public:
  bool requested() const override { return false; }
  uint64_t continued() const override { return 0; }
};

// The console when there is none: every call does nothing.
class NullConsole final : public Console {
 public:
  void clrscr() override {}
  void textattr(uint8_t) override {}
  void cprintf(std::string_view) override {}
};

struct Host {
  FileSystem& files;
  TextOutput& out;
  ErrorOutput& err;
  Console& console;
  const Interrupts& interrupts;
  Clock& clock;
  const Memory& memory = kUntoldMemory;
};

}  // namespace vordale
