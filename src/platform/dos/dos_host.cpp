#include "platform/dos/dos_host.h"

#include <array>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_names.h"
#include "text/columns.h"

size_t dos_heap_largest_free();

namespace vordale::dos {

namespace {

// The most one DOS read or write moves.
constexpr uint16_t kMostPerCall = 0xF000;

// An open handle, closed once.
class Handle {
 public:
  explicit Handle(uint16_t handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  uint16_t get() const { return handle_; }
  // Closes now; false when DOS reports a failure.
  bool reset() {
    if (!open_) {
      return true;
    }
    open_ = false;
    return close(handle_).ok();
  }
  // Takes a handle of the same file opened anew.
  void replace(uint16_t handle) {
    reset();
    handle_ = handle;
    open_ = true;
  }

 private:
  uint16_t handle_;
  bool open_ = true;
};

Status failure(std::string what, uint16_t error) {
  // 3: path not found.
  if (error == kFileNotFound || error == 3) {
    return Status::absent(std::move(what), error_text(error));
  }
  return Status::failed(std::move(what), error_text(error));
}

std::string full_path_of(const std::string& path) {
  std::array<char, 128> full{};
  if (!truename(path.c_str(), full.data()).ok()) {
    return path;
  }
  return std::string(full.data());
}

bool is_device(uint16_t handle) {
  const Answer info = device_info(handle);
  return !info.ok() || (info.value & 0x80) != 0;
}

// Opens `path` only when it names a file on a disk: a device (CON, NUL, a printer)
// is closed again at once. A directory does not open at all.
Result<uint16_t> open_file(const std::string& path, uint8_t mode) {
  const Answer opened = open(path.c_str(), mode);
  if (!opened.ok()) {
    return failure(full_path_of(path), opened.error);
  }
  if (is_device(opened.value)) {
    close(opened.value);
    return Status::absent(full_path_of(path), "not a regular file");
  }
  return opened.value;
}

bool seek_to(uint16_t handle, int64_t offset, uint16_t& error) {
  if (offset < 0 || offset > int64_t{0xFFFFFFFF}) {
    error = kSeekError;
    return false;
  }
  return seek(handle, static_cast<uint32_t>(offset), error);
}

Status write_all(uint16_t handle, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const auto count =
        static_cast<uint16_t>(bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall);
    const Answer wrote = write(handle, bytes.data(), count);
    if (!wrote.ok()) {
      return failure(what, wrote.error);
    }
    if (wrote.value == 0) {
      return failure(what, kDiskFull);  // DOS writes nothing on a full disk
    }
    bytes.remove_prefix(wrote.value);
  }
  return Status::done();
}

// DOS's commit (int 21h, AH=68h). A drive that has no such call (some network
// redirectors) has taken the bytes all the same.
Status commit_file(uint16_t handle, const std::string& what) {
  const Answer committed = commit(handle);
  if (committed.ok() || committed.error == kInvalidFunction) {
    return Status::done();
  }
  return failure(what, committed.error);
}

// Sets the file's size to the position: DOS cuts or extends a file by a write of
// no bytes.
Status set_size(uint16_t handle, int64_t size, const std::string& what) {
  uint16_t error = 0;
  if (!seek_to(handle, size, error)) {
    return failure(what, error);
  }
  const Answer wrote = write(handle, nullptr, 0);
  return wrote.ok() ? Status::done() : failure(what, wrote.error);
}

class DosInputFile final : public InputFile {
 public:
  DosInputFile(uint16_t handle, std::string what)
      : handle_(handle), what_(std::move(what)) {}

  Result<size_t> read(std::span<char> buffer) override {
    const auto count = static_cast<uint16_t>(buffer.size() < kMostPerCall ? buffer.size()
                                                                          : kMostPerCall);
    const Answer got = dos::read(handle_.get(), buffer.data(), count);
    if (!got.ok()) {
      return failure(what_, got.error);
    }
    return size_t{got.value};
  }

  std::optional<Owner> owner() const override { return std::nullopt; }

 private:
  Handle handle_;
  std::string what_;
};

class DosUserFile final : public UserFileHandle {
 public:
  DosUserFile(uint16_t handle, std::string what)
      : handle_(handle), what_(std::move(what)) {}

  Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) override {
    uint16_t error = 0;
    if (!seek_to(handle_.get(), offset, error)) {
      return failure(what_, error);
    }
    const auto count = static_cast<uint16_t>(buffer.size() < kMostPerCall ? buffer.size()
                                                                          : kMostPerCall);
    const Answer got = read(handle_.get(), buffer.data(), count);
    if (!got.ok()) {
      return failure(what_, got.error);
    }
    return size_t{got.value};
  }

  Result<size_t> write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    if (bytes.empty()) {
      return size_t{0};  // a DOS write of no bytes would cut the file there
    }
    uint16_t error = 0;
    if (!seek_to(handle_.get(), offset, error)) {
      return failure(what_, error);
    }
    const auto count =
        static_cast<uint16_t>(bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall);
    const Answer wrote = write(handle_.get(), bytes.data(), count);
    if (!wrote.ok()) {
      return failure(what_, wrote.error);
    }
    return size_t{wrote.value};
  }

  Result<int64_t> size() override {
    uint32_t bytes = 0;
    uint16_t error = 0;
    if (!size_of(handle_.get(), bytes, error)) {
      return failure(what_, error);
    }
    return int64_t{bytes};
  }

  Status cut_to(int64_t size) override { return set_size(handle_.get(), size, what_); }

  // FAT has no holes: a write past the end fills the gap with clusters.
  int64_t hole_start_before(int64_t offset) override { return offset; }

  Status sync() override { return commit_file(handle_.get(), what_); }

  // DOS's region lock (int 21h, AH=5Ch) needs SHARE: without it, DOS has no lock.
  LockTry try_lock() override {
    const Answer locked = lock(handle_.get(), kRunLockOffset, 1);
    if (locked.ok()) {
      return {.state = LockState::kTaken, .detail = {}};
    }
    if (locked.error == kSharingViolation || locked.error == kLockViolation) {
      return {.state = LockState::kHeld, .detail = "another program has it"};
    }
    return {.state = LockState::kUnavailable, .detail = error_text(locked.error)};
  }

  // DOS keeps no identity of a file beyond its name: the name must still open, on
  // a file of the size this one has.
  bool still_named_by(const std::string& path) override {
    const Result<uint16_t> other = open_file(path, kReadOnly | kDenyNone);
    if (!other.ok()) {
      return false;
    }
    const Handle named(*other);
    uint32_t named_size = 0;
    uint16_t error = 0;
    const Result<int64_t> own_size = size();
    return size_of(named.get(), named_size, error) && own_size.ok() &&
           int64_t{named_size} == *own_size;
  }

 private:
  Handle handle_;
  std::string what_;
};

enum class Placement { kBeside, kInPlace };

// A new file beside the old one, put in its place by DOS's rename; or, where no
// new file can be made, the old file rewritten from its start.
class DosNewFile final : public NewFile {
 public:
  DosNewFile(Placement placement, uint16_t handle, std::string target,
             std::string new_path, std::string what, int64_t old_size)
      : placement_(placement),
        handle_(handle),
        target_(std::move(target)),
        new_path_(std::move(new_path)),
        what_(std::move(what)),
        old_size_(old_size) {}
  DosNewFile(const DosNewFile&) = delete;
  DosNewFile& operator=(const DosNewFile&) = delete;

  ~DosNewFile() override {
    if (placed_) {
      return;
    }
    if (placement_ == Placement::kBeside) {
      handle_.reset();
      remove(new_path_.c_str());
    } else if (written_ == 0 && reserved_) {
      // The room reserved goes again; the old bytes were never touched.
      [[maybe_unused]] const Status cut = set_size(handle_.get(), old_size_, what_);
    }
  }

  Status reserve(int64_t bytes) override {
    if (placement_ == Placement::kBeside || bytes <= old_size_) {
      return Status::done();
    }
    // The file grown to its new size first, so a full disk shows before a byte of
    // the old bulletin is written over.
    if (Status grown = set_size(handle_.get(), bytes, what_); !grown.ok()) {
      [[maybe_unused]] const Status back = set_size(handle_.get(), old_size_, what_);
      return grown;
    }
    reserved_ = true;
    uint16_t error = 0;
    return seek_to(handle_.get(), 0, error) ? Status::done() : failure(what_, error);
  }

  Status write(std::string_view bytes) override {
    Status wrote = write_all(handle_.get(), bytes, what_);
    if (wrote.ok()) {
      written_ += static_cast<int64_t>(bytes.size());
    }
    return wrote;
  }

  Status sync() override { return commit_file(handle_.get(), what_); }
  Status sync_data() override { return commit_file(handle_.get(), what_); }

  Status cut_to(int64_t size) override {
    if (Status cut = set_size(handle_.get(), size, what_); !cut.ok()) {
      return cut;
    }
    written_ = size;
    return Status::done();
  }

  bool in_place() const override { return placement_ == Placement::kInPlace; }

  Status put_in_place() override {
    if (placed_) {
      return sync();
    }
    if (placement_ == Placement::kInPlace) {
      if (Status cut = set_size(handle_.get(), written_, what_); !cut.ok()) {
        return cut;
      }
      placed_ = true;
      return sync();
    }
    if (Status synced = sync(); !synced.ok()) {
      return synced;
    }
    // DOS renames no open file and onto no existing name: the new file is closed,
    // the old one removed only when the rename needs it, and the file opened again
    // under its new name for what is still to come.
    handle_.reset();
    if (const Answer first = rename(new_path_.c_str(), target_.c_str()); !first.ok()) {
      // Only an old file in the way is removed, and only while the new one is there.
      if (!attributes(target_.c_str()).ok() || !attributes(new_path_.c_str()).ok()) {
        return failure(what_, first.error);
      }
      const Answer removed = remove(target_.c_str());
      if (!removed.ok()) {
        return failure(what_, removed.error);
      }
      // From here the new file is the only whole one there is: it stays, under its
      // own name if even this rename fails.
      placed_ = true;
      const Answer renamed = rename(new_path_.c_str(), target_.c_str());
      if (!renamed.ok()) {
        return failure(what_, renamed.error);
      }
    }
    placed_ = true;
    const Answer again = open(target_.c_str(), kWriteOnly | kDenyWrite);
    if (!again.ok()) {
      return failure(what_, again.error);
    }
    handle_.replace(again.value);
    uint32_t end = 0;
    uint16_t error = 0;
    if (!size_of(handle_.get(), end, error)) {
      return failure(what_, error);
    }
    return Status::done();
  }

 private:
  Placement placement_;
  Handle handle_;
  std::string target_;
  std::string new_path_;
  std::string what_;
  int64_t old_size_;
  int64_t written_ = 0;
  bool reserved_ = false;
  bool placed_ = false;
};

}  // namespace

Result<std::unique_ptr<InputFile>> DosFileSystem::open_input(const std::string& path) {
  Result<uint16_t> opened = open_file(path, kReadOnly | kDenyNone);
  if (!opened.ok()) {
    return opened.status();
  }
  return std::unique_ptr<InputFile>(
      std::make_unique<DosInputFile>(*opened, full_path_of(path)));
}

// No sharing restriction: the board may have the file open as the run goes. DOS
// has no accounts, so there is no owner to match.
Result<std::unique_ptr<UserFileHandle>> DosFileSystem::open_user_file(
    const std::string& path, Access access, std::optional<Owner>) {
  const uint8_t mode =
      (access == Access::kReadWrite ? kReadWrite : kReadOnly) | kDenyNone;
  Result<uint16_t> opened = open_file(path, mode);
  if (!opened.ok()) {
    return opened.status();
  }
  return std::unique_ptr<UserFileHandle>(
      std::make_unique<DosUserFile>(*opened, full_path_of(path)));
}

// An open for writing that writes nothing tells what the attributes cannot: a
// network drive or a file the host keeps read-only.
// DOS renames onto no existing name: a file in the way is removed first.
Result<FileMove> DosFileSystem::move_file(const std::string& from,
                                          const std::string& to) {
  if (!attributes(from.c_str()).ok()) {
    return FileMove::kAbsent;
  }
  remove(to.c_str());  // none there is no failure; a refusal shows at the rename
  if (const Answer renamed = rename(from.c_str(), to.c_str()); !renamed.ok()) {
    return failure(full_path_of(from), renamed.error);
  }
  return FileMove::kMoved;
}

Status DosFileSystem::may_write(const std::string& path) {
  Result<uint16_t> opened = open_file(path, kWriteOnly | kDenyNone);
  if (!opened.ok()) {
    return opened.status();
  }
  close(*opened);
  return Status::done();
}

std::string DosFileSystem::full_path(const std::string& path) {
  return full_path_of(path);
}

Result<std::unique_ptr<NewFile>> DosFileSystem::replace_file(const std::string& path) {
  const std::string what = full_path_of(path);
  const Answer attrs = attributes(path.c_str());
  const bool exists = attrs.ok();
  if (exists && (attrs.value & kAttrDirectory) != 0) {
    return Status::failed(what, "Is a directory");
  }
  // An old file the run may not write stays as it is.
  if (exists) {
    if (Status writable = may_write(path); !writable.ok()) {
      return writable;
    }
  }
  const std::string new_path = new_file_path(path);
  Answer created = create_new(new_path.c_str());
  if (!created.ok() && created.error == kFileExists) {
    // Left by a run that was stopped, unless another run has it open now: only then
    // does an open that denies everyone else fail (with SHARE loaded).
    const Answer left = open(new_path.c_str(), kReadWrite | kDenyAll);
    if (!left.ok()) {
      return failure(full_path_of(new_path), left.error);
    }
    close(left.value);
    remove(new_path.c_str());
    created = create_new(new_path.c_str());
  }
  if (created.ok()) {
    return std::unique_ptr<NewFile>(std::make_unique<DosNewFile>(
        Placement::kBeside, created.value, path, new_path, what, 0));
  }
  if (!exists) {
    return failure(what, created.error);
  }
  // No new file beside it (a directory the run may not write): the old file is
  // rewritten in place, from its start, and cut to the new length last.
  Result<uint16_t> in_place = open_file(path, kWriteOnly | kDenyWrite);
  if (!in_place.ok()) {
    return in_place.status();
  }
  uint32_t old_size = 0;
  uint16_t error = 0;
  if (!size_of(*in_place, old_size, error) || !seek(*in_place, 0, error)) {
    close(*in_place);
    return failure(what, error);
  }
  return std::unique_ptr<NewFile>(std::make_unique<DosNewFile>(
      Placement::kInPlace, *in_place, path, std::string(), what, int64_t{old_size}));
}

StdoutMode DosStreams::stdout_mode() {
  constexpr uint16_t kDevice = 0x80;
  constexpr uint16_t kConsoleOutput = 0x02;
  const Answer info = device_info(kStdout);
  return info.ok() &&
                 (info.value & (kDevice | kConsoleOutput)) == (kDevice | kConsoleOutput)
             ? StdoutMode::kScreen
             : StdoutMode::kFile;
}

Status DosStreams::write_through(std::string_view bytes) {
  return write_all(kStdout, bytes, "standard output");
}

// A line is far shorter than one write takes, and its failure is let go.
void DosStreams::write_error(std::string_view line) {
  dos::write(kStderr, line.data(), static_cast<uint16_t>(line.size()));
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
  ScreenColumns columns(at.column + 1);
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    switch (columns.put(byte)) {
      case CursorMove::kLineFeed:
        down();
        break;
      case CursorMove::kBell:
        beep();
        break;
      case CursorMove::kGlyph:
      case CursorMove::kGlyphWraps:
        set_cursor(at);
        put_glyph(byte, attribute_);
        if (columns.column() == 1) {
          down();  // the 80-column screen moves on to the next row
        }
        break;
      default:  // CR and backspace move the column alone
        break;
    }
    at.column = static_cast<uint8_t>(columns.column() - 1);
  }
  set_cursor(at);
}

std::optional<size_t> DosMemory::largest_free() const {
  return dos_heap_largest_free();
}

bool DosInterrupts::requested() const {
  return ctrl_c_pressed();
}

std::string DosClock::local_time() const {
  const DateTime t = now();
  const auto two = [](std::string& s, unsigned v) {
    s.push_back(static_cast<char>('0' + v / 10 % 10));
    s.push_back(static_cast<char>('0' + v % 10));
  };
  std::string text;
  two(text, t.year / 100u);
  two(text, t.year % 100u);
  text.push_back('-');
  two(text, t.month);
  text.push_back('-');
  two(text, t.day);
  text.push_back(' ');
  two(text, t.hour);
  text.push_back(':');
  two(text, t.minute);
  text.push_back(':');
  two(text, t.second);
  return text;
}

void DosClock::sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() > 0) {
    wait(static_cast<uint32_t>(duration.count()) * 1000u);
  }
}

}  // namespace vordale::dos
