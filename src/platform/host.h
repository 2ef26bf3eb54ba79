// The outside world as the program sees it: the files of the board, standard output
// and the console. The run only talks to these interfaces, so tests can hand it an
// in-memory host and make any open, read or write fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vordale {

enum class LockResult {
  kLocked,
  kInterrupted,  // the run was interrupted while it waited
  kUnavailable,  // the host has no such lock for this file; the run goes on without
};

// The user file, opened for reading and writing. Offsets count from the start.
class UserFileHandle {
 public:
  virtual ~UserFileHandle() = default;
  // Reads up to `buffer.size()` bytes at `offset`. Returns the number of bytes read,
  // 0 at or beyond the end of the file, or -1 when the read failed.
  virtual int64_t read_at(int64_t offset, std::span<uint8_t> buffer) = 0;
  // Writes all of `bytes` at `offset`; true only when every byte was written.
  virtual bool write_at(int64_t offset, std::span<const uint8_t> bytes) = 0;
  // The file's size now, or -1 when the host cannot tell.
  virtual int64_t size() = 0;
  // Takes the lock that keeps a second run off this file until this one ends.
  // `before_waiting` is called once when another run holds it, before the wait.
  virtual LockResult lock_for_run(const std::function<void()>& before_waiting) = 0;
  // True while `path` still names the file that is open here (it was not replaced
  // or removed since the open).
  virtual bool still_named_by(const std::string& path) = 0;
};

// A file written whole under a name of its own beside the file it replaces, and put
// in that file's place only once every byte has reached the disk. Until then the old
// file stays as it was; a replacement dropped before commit() is removed.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  // Writes all of `bytes`; false when the host did not take them all.
  virtual bool write(std::string_view bytes) = 0;
  // Flushes the new file to the disk and puts it in place of the old one. False when
  // any step failed; the old file is then as it was and the new one gone.
  virtual bool commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // A text file's bytes up to its Ctrl-Z and, when `max_lines` is set, no further
  // than the end of that many lines (the bytes after may or may not be there).
  // Nothing when `path` is not a regular file or cannot be opened or read.
  virtual std::optional<std::string> read_text_file(const std::string& path,
                                                    std::optional<size_t> max_lines) = 0;
  // True when `path` is a regular file that opens for reading (the user file's
  // existence test). Never blocks, whatever `path` names.
  virtual bool can_open_for_reading(const std::string& path) = 0;
  // Opens an existing regular file for reading and writing, never creating or
  // truncating it; with `writable` false for reading only (its writes then fail).
  virtual std::unique_ptr<UserFileHandle> open_user_file(const std::string& path,
                                                         bool writable) = 0;
  // True when the run may open `path` for writing (asked without opening it so).
  virtual bool may_write(const std::string& path) = 0;
  // `path` as a full path from the root, for the sysop to read; as given when the
  // host cannot tell.
  virtual std::string full_path(const std::string& path) = 0;
  // Starts a file that is to replace `path` (or to be created there) whole. Nothing
  // when it cannot be made, or when `path` is a file the run may not write or a
  // directory; the old file is then left as it is.
  virtual std::unique_ptr<ReplacementFile> replace_file(const std::string& path) = 0;
};

// Standard output as a DOS text stream: every "\n" goes out as CR LF, every other
// byte as it is. A failure is remembered; later writes are dropped, never fatal.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::string_view text) = 0;
  // Hands everything buffered to the host; false once any write has failed.
  virtual bool flush() = 0;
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

// Whether the sysop asked the run to stop (Ctrl-C, SIGTERM, a hang-up).
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual bool requested() const = 0;
};

// A host that is never interrupted.
class NoInterrupts final : public Interrupts {
 public:
  bool requested() const override { return false; }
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
  Console& console;
  const Interrupts& interrupts;
};

}  // namespace vordale
