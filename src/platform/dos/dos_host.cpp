#include "platform/dos/dos_host.h"

#include <array>

#include "platform/dos/dos_calls.h"
#include "platform/dos_text.h"
#include "platform/run_lock.h"

size_t dos_heap_largest_free();

namespace vordale::dos {

namespace {

// The most one DOS read or write moves.
constexpr uint16_t kMostPerCall = 0xF000;

// The byte the run lock takes: past the last byte any FAT file can have, so no
// record lock of the board ever meets it.
constexpr uint32_t kLockOffset = 0xFFFFFFFE;

// An open handle, closed once.
class Handle {
 public:
  explicit Handle(uint16_t handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  uint16_t get() const { return handle_; }
  bool reset() {
    if (!open_) {
      return true;
    }
    open_ = false;
    return close(handle_).ok();
  }

 private:
  uint16_t handle_;
  bool open_ = true;
};

bool is_device(uint16_t handle) {
  const Result info = device_info(handle);
  return !info.ok() || (info.value & 0x80) != 0;
}

// Opens `path` only when it names a file on a disk: a device (CON, NUL, a printer)
// is closed again at once.
std::optional<uint16_t> open_file(const std::string& path, uint8_t mode,
                                  uint16_t* error = nullptr) {
  const Result opened = open(path.c_str(), mode);
  if (!opened.ok()) {
    if (error != nullptr) {
      *error = opened.error;
    }
    return std::nullopt;
  }
  if (is_device(opened.value)) {
    close(opened.value);
    if (error != nullptr) {
      *error = kAccessDenied;
    }
    return std::nullopt;
  }
  return opened.value;
}

bool write_all(uint16_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count =
        static_cast<uint16_t>(bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall);
    const Result wrote = write(handle, bytes.data(), count);
    if (!wrote.ok() || wrote.value == 0) {
      return false;
    }
    bytes.remove_prefix(wrote.value);
  }
  return true;
}

class DosUserFile final : public UserFileHandle {
 public:
  DosUserFile(uint16_t handle, std::string path)
      : handle_(handle), path_(std::move(path)) {}

  int64_t read_at(int64_t offset, std::span<uint8_t> buffer) override {
    if (offset < 0 || offset > int64_t{0xFFFFFFFF}) {
      return -1;
    }
    uint16_t error = 0;
    if (!seek(handle_.get(), static_cast<uint32_t>(offset), error)) {
      return -1;
    }
    const auto count = static_cast<uint16_t>(buffer.size() < kMostPerCall ? buffer.size()
                                                                          : kMostPerCall);
    const Result got = read(handle_.get(), buffer.data(), count);
    return got.ok() ? got.value : -1;
  }

  bool write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      uint16_t error = 0;
      if (offset < 0 || offset > int64_t{0xFFFFFFFF} ||
          !seek(handle_.get(), static_cast<uint32_t>(offset), error)) {
        return false;
      }
      const Result wrote =
          write(handle_.get(), bytes.data(), static_cast<uint16_t>(bytes.size()));
      if (!wrote.ok() || wrote.value == 0) {
        return false;
      }
      bytes = bytes.subspan(wrote.value);
      offset += wrote.value;
    }
    // Each level reaches the disk at once (DOS's commit, int 21h AH=68h), so it is
    // there before any bulletin that names it. A drive that has no such call (some
    // network redirectors) has taken the bytes all the same.
    const Result committed = dos::commit(handle_.get());
    return committed.ok() || committed.error == kInvalidFunction;
  }

  int64_t size() override {
    uint32_t bytes = 0;
    uint16_t error = 0;
    return size_of(handle_.get(), bytes, error) ? int64_t{bytes} : -1;
  }

  // DOS's region lock (int 21h, AH=5Ch) needs SHARE: without it, DOS has no lock
  // and the run goes on without one.
  LockResult lock_for_run(const std::function<void()>& before_waiting) override {
    uint16_t reason = 0;
    const auto try_lock = [this, &reason] {
      const Result locked = lock(handle_.get(), kLockOffset, 1);
      if (locked.ok()) {
        return LockTry::kTaken;
      }
      reason = locked.error;
      return locked.error == 33 || locked.error == 32 ? LockTry::kHeld
                                                      : LockTry::kUnavailable;
    };
    const LockResult result = wait_for_run_lock(
        try_lock, [] { return ctrl_c_pressed(); }, before_waiting);
    if (result == LockResult::kUnavailable) {
      std::string what = path_;
      what.append(": no run lock");
      report(what, error_text(reason));
    }
    return result;
  }

  // DOS keeps no identity of a file beyond its name: the name must still open, on
  // a file of the size this one has.
  bool still_named_by(const std::string& path) override {
    const std::optional<uint16_t> other = open_file(path, kReadOnly | kDenyNone);
    if (!other) {
      return false;
    }
    const Handle named(*other);
    uint32_t named_size = 0;
    uint16_t error = 0;
    return size_of(named.get(), named_size, error) && int64_t{named_size} == size();
  }

 private:
  Handle handle_;
  std::string path_;
};

// The bulletin is written as NAME.$$$ beside NAME, then put in its place: DOS's
// rename does not replace a file, so the old one is removed right before.
std::string new_file_path(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("\\/:");
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? path.substr(0, dot) : path) + ".$$$";
}

class DosReplacement final : public ReplacementFile {
 public:
  DosReplacement(uint16_t handle, std::string target, std::string new_path)
      : handle_(handle), target_(std::move(target)), new_path_(std::move(new_path)) {}
  DosReplacement(const DosReplacement&) = delete;
  DosReplacement& operator=(const DosReplacement&) = delete;
  ~DosReplacement() override {
    if (!committed_) {
      handle_.reset();
      remove(new_path_.c_str());
    }
  }

  bool write(std::string_view bytes) override { return write_all(handle_.get(), bytes); }

  bool commit() override {
    const bool flushed = dos::commit(handle_.get()).ok();
    if (!handle_.reset() || !flushed) {
      return false;
    }
    if (rename(new_path_.c_str(), target_.c_str()).ok()) {
      committed_ = true;
      return true;
    }
    // DOS renames onto no existing name: the old bulletin goes first. From then on
    // the new file is the only whole bulletin there is, so it stays, under its own
    // name if even the rename fails.
    const Result removed = remove(target_.c_str());
    if (!removed.ok()) {
      return false;
    }
    committed_ = true;
    return rename(new_path_.c_str(), target_.c_str()).ok();
  }

 private:
  Handle handle_;
  std::string target_;
  std::string new_path_;
  bool committed_ = false;
};

}  // namespace

void report(std::string_view what, std::string_view reason) {
  std::string line = "vordale: ";
  line.append(what);
  line.append(": ");
  line.append(reason);
  line.append("\r\n");
  write_all(kStderr, line);
}

std::optional<std::string> DosFileSystem::read_text_file(
    const std::string& path, std::optional<size_t> max_lines) {
  const std::optional<uint16_t> opened = open_file(path, kReadOnly | kDenyNone);
  if (!opened) {
    return std::nullopt;
  }
  const Handle file(*opened);
  DosTextGatherer text(max_lines);
  std::array<char, 512> chunk{};
  for (;;) {
    const Result got = read(file.get(), chunk.data(), chunk.size());
    if (!got.ok()) {
      return std::nullopt;
    }
    if (got.value == 0 || !text.take(std::string_view(chunk.data(), got.value))) {
      return std::move(text.text());
    }
  }
}

bool DosFileSystem::can_open_for_reading(const std::string& path) {
  const std::optional<uint16_t> opened = open_file(path, kReadOnly | kDenyNone);
  if (opened) {
    close(*opened);
  }
  return opened.has_value();
}

std::unique_ptr<UserFileHandle> DosFileSystem::open_user_file(const std::string& path,
                                                              bool writable) {
  // No sharing restriction: the board may have the file open as the run goes.
  uint16_t error = 0;
  const std::optional<uint16_t> opened =
      open_file(path, (writable ? kReadWrite : kReadOnly) | kDenyNone, &error);
  if (!opened) {
    report(full_path(path), error_text(error));
    return nullptr;
  }
  return std::make_unique<DosUserFile>(*opened, full_path(path));
}

// An open for writing that writes nothing tells what the attributes cannot: a
// network drive or a file the host keeps read-only.
bool DosFileSystem::may_write(const std::string& path) {
  const std::optional<uint16_t> opened = open_file(path, kWriteOnly | kDenyNone);
  if (opened) {
    close(*opened);
  }
  return opened.has_value();
}

std::string DosFileSystem::full_path(const std::string& path) {
  std::array<char, 128> full{};
  if (!truename(path.c_str(), full.data()).ok()) {
    return path;
  }
  return std::string(full.data());
}

std::unique_ptr<ReplacementFile> DosFileSystem::replace_file(const std::string& path) {
  const Result attrs = attributes(path.c_str());
  if (attrs.ok() && (attrs.value & (kAttrReadOnly | kAttrDirectory)) != 0) {
    return nullptr;
  }
  // A bulletin the run may not write stays as it is: an open for writing, which
  // changes nothing, tells (a network drive or a read-only file DOS shows as such).
  if (attrs.ok()) {
    const Result writable = open(path.c_str(), kWriteOnly | kDenyNone);
    if (!writable.ok()) {
      return nullptr;
    }
    close(writable.value);
  }
  const std::string new_path = new_file_path(path);
  Result created = create_new(new_path.c_str());
  if (!created.ok() && created.error == kFileExists) {
    // Left by a run that was stopped, unless another run has it open now: only then
    // does an open that denies everyone else fail.
    const Result left = open(new_path.c_str(), kReadWrite | kDenyAll);
    if (!left.ok()) {
      return nullptr;
    }
    close(left.value);
    remove(new_path.c_str());
    created = create_new(new_path.c_str());
  }
  if (!created.ok()) {
    return nullptr;
  }
  return std::make_unique<DosReplacement>(created.value, path, new_path);
}

void DosStdout::send(const char* bytes, uint16_t count) {
  if (failed_ || count == 0) {
    return;
  }
  const Result wrote = dos::write(kStdout, bytes, count);
  failed_ = !wrote.ok() || wrote.value != count;
}

void DosStdout::write(std::string_view text) {
  std::array<char, 256> chunk{};
  size_t used = 0;
  for (const char c : text) {
    if (used + 2 > chunk.size()) {
      send(chunk.data(), static_cast<uint16_t>(used));
      used = 0;
    }
    if (c == '\n') {
      chunk[used++] = '\r';
    }
    chunk[used++] = c;
  }
  send(chunk.data(), static_cast<uint16_t>(used));
}

BiosConsole::BiosConsole() : present_(screen_columns() >= 80), rows_(screen_rows()) {}

void BiosConsole::clrscr() {
  if (!present_) {
    return;
  }
  scroll_up(0, 0, static_cast<uint8_t>(rows_ - 1), 0x07);
  set_cursor({.row = 0, .column = 0});
}

void BiosConsole::cprintf(std::string_view text) {
  if (!present_) {
    return;
  }
  Cursor at = cursor();
  const auto down = [this, &at] {
    if (at.row + 1 < rows_) {
      ++at.row;
    } else {
      scroll_up(1, 0, static_cast<uint8_t>(rows_ - 1), 0x07);
    }
  };
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\n':
        down();
        break;
      case '\r':
        at.column = 0;
        break;
      case 0x07:
        beep();
        break;
      case 0x08:
        if (at.column > 0) {
          --at.column;
        }
        break;
      default:
        set_cursor(at);
        put_glyph(byte, attribute_);
        if (++at.column == 80) {
          at.column = 0;
          down();
        }
        break;
    }
  }
  set_cursor(at);
}

bool DosInterrupts::requested() const {
  if (ctrl_c_pressed()) {
    return true;
  }
  if (memory_stop_) {
    return true;
  }
  if (dos_heap_largest_free() < kHeapReserve) {
    memory_stop_ = true;
    out_.write(" ERROR: NOT ENOUGH MEMORY!\n");
    return true;
  }
  return false;
}

}  // namespace vordale::dos
