// The host on Windows: the board's files through Win32 handles, standard output
// written as bytes (the program makes its own CR LF), and the Windows console itself
// for the banner and the footer, in code page 437 with PC attributes, which are
// already Windows console attributes.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>

#include "text/cp437.h"
#include "text/dos_text.h"
#include "platform/run_lock.h"
#include "text/screen.h"
#include "platform/system_host.h"

namespace vordale {

namespace {

constexpr size_t kStdoutBuffer = size_t{64} << 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a handle and closes it once.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool reset() {
    if (!valid()) {
      return true;
    }
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

// Set by the console's control handler (a thread of its own), read by the run
// between records: the one piece of state a handler can reach.
std::atomic<int> g_interrupts{0};
// Set when the run has ended, so a handler for a closing console can let it go.
std::atomic<bool> g_run_over{false};
// The console's own colours and code page, for a second Ctrl-C that ends the run
// at once to put back.
std::atomic<HANDLE> g_console{nullptr};
std::atomic<WORD> g_saved_attributes{0x07};
std::atomic<UINT> g_saved_code_page{0};

// Ctrl-C, Ctrl-Break and closing the console stop the run at the next record
// boundary; a second request ends it at once. A closing console ends the process
// when the handler returns, so the handler waits (briefly) for the run to finish.
BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (g_interrupts.fetch_add(1) > 0) {
    if (const HANDLE console = g_console.load(); console != nullptr) {
      SetConsoleTextAttribute(console, g_saved_attributes.load());
      SetConsoleOutputCP(g_saved_code_page.load());
    }
    return FALSE;  // the default handler ends the process
  }
  if (event == CTRL_CLOSE_EVENT) {
    for (int waited = 0; waited < 90 && !g_run_over.load(); ++waited) {
      Sleep(50);
    }
  }
  return TRUE;
}

class ConsoleInterrupts final : public Interrupts {
 public:
  bool requested() const override { return g_interrupts.load() > 0; }
};

// The file at `path` when it is an ordinary file: a directory, a device (NUL, COM1)
// or a pipe is never opened as one, as a directory never opened on DOS.
HANDLE open_file(const std::string& path, DWORD access, DWORD disposition) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The file's identity: its volume and its index on it.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return GetFileInformationByHandle(a, &ia) != 0 &&
         GetFileInformationByHandle(b, &ib) != 0 &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return where;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const auto n = static_cast<DWORD>(std::min<size_t>(bytes.size(), DWORD{1} << 30));
    if (WriteFile(h, bytes.data(), n, &done, nullptr) == 0 || done == 0) {
      return false;
    }
    bytes.remove_prefix(done);
  }
  return true;
}

class WindowsUserFile final : public UserFileHandle {
 public:
  explicit WindowsUserFile(HANDLE h) : h_(h) {}

  int64_t read_at(int64_t offset, std::span<uint8_t> buffer) override {
    OVERLAPPED where = at_offset(offset);
    DWORD got = 0;
    const auto n = static_cast<DWORD>(std::min<size_t>(buffer.size(), DWORD{1} << 30));
    if (ReadFile(h_.get(), buffer.data(), n, &got, &where) == 0) {
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
  }

  bool write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      OVERLAPPED where = at_offset(offset);
      DWORD done = 0;
      if (WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                    &where) == 0 ||
          done == 0) {
        return false;
      }
      bytes = bytes.subspan(done);
      offset += done;
    }
    return true;
  }

  int64_t size() override {
    LARGE_INTEGER size{};
    return GetFileSizeEx(h_.get(), &size) != 0 ? size.QuadPart : -1;
  }

  // One byte far past any record: the board's own record locks never meet it, and
  // reads and writes of the records are never kept waiting by it.
  LockResult lock_for_run(const std::function<void()>& before_waiting) override {
    const auto try_lock = [this] {
      OVERLAPPED where = at_offset(kLockOffset);
      if (LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &where) != 0) {
        return LockTry::kTaken;
      }
      const DWORD error = GetLastError();
      return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                 ? LockTry::kHeld
                 : LockTry::kUnavailable;
    };
    return wait_for_run_lock(
        try_lock, [] { return g_interrupts.load() > 0; }, before_waiting);
  }

  bool still_named_by(const std::string& path) override {
    const Handle now(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return now.valid() && same_file(now.get(), h_.get());
  }

 private:
  static constexpr int64_t kLockOffset = int64_t{0x7FFFFFFF} << 32;
  Handle h_;
};

std::wstring widen(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      n);
  return wide;
}

// The new bulletin is written as ".NAME.<pid>.new" beside NAME. It is opened without
// delete sharing, so a file of that pattern that can be deleted is one a killed run
// left behind.
std::wstring directory_part(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring name_part(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void remove_leftover_new_files(const std::wstring& target) {
  const std::wstring dir = directory_part(target);
  const std::wstring pattern = dir + L"." + name_part(target) + L".*.new";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      DeleteFileW((dir + found.cFileName).c_str());  // fails while its run writes it
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

class WindowsReplacement final : public ReplacementFile {
 public:
  WindowsReplacement(HANDLE h, std::wstring target, std::wstring new_path)
      : h_(h), target_(std::move(target)), new_path_(std::move(new_path)) {}
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;
  ~WindowsReplacement() override {
    h_.reset();
    if (!committed_) {
      DeleteFileW(new_path_.c_str());
    }
  }

  bool write(std::string_view bytes) override { return write_all(h_.get(), bytes); }

  // The bytes reach the disk, then the new file takes the old one's place (with the
  // permissions the folder gives its files, as the old one had). A bulletin the
  // board holds open is tried again for a while, then left as it was.
  bool commit() override {
    if (FlushFileBuffers(h_.get()) == 0 || !h_.reset()) {
      return false;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (MoveFileExW(new_path_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        committed_ = true;
        return true;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
          error != ERROR_UNABLE_TO_REMOVE_REPLACED && error != ERROR_LOCK_VIOLATION) {
        return false;
      }
      Sleep(100);
    }
    return false;
  }

 private:
  Handle h_;
  std::wstring target_;
  std::wstring new_path_;
  bool committed_ = false;
};

// Rewritten in place, where no new file can be made beside the old one.
class InPlaceFile final : public ReplacementFile {
 public:
  explicit InPlaceFile(HANDLE h) : h_(h) {}
  bool write(std::string_view bytes) override { return write_all(h_.get(), bytes); }
  bool commit() override {
    const bool flushed = FlushFileBuffers(h_.get()) != 0;
    return h_.reset() && flushed;
  }

 private:
  Handle h_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  std::optional<std::string> read_text_file(const std::string& path,
                                            std::optional<size_t> max_lines) override {
    const Handle h(open_file(path, GENERIC_READ, OPEN_EXISTING));
    if (!h.valid()) {
      return std::nullopt;
    }
    DosTextGatherer text(max_lines);
    std::array<char, 1 << 16> chunk{};
    for (;;) {
      DWORD got = 0;
      if (ReadFile(h.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                   nullptr) == 0) {
        return std::nullopt;
      }
      if (got == 0 || !text.take(std::string_view(chunk.data(), got))) {
        return std::move(text.text());
      }
    }
  }

  bool can_open_for_reading(const std::string& path) override {
    return Handle(open_file(path, GENERIC_READ, OPEN_EXISTING)).valid();
  }

  std::unique_ptr<UserFileHandle> open_user_file(const std::string& path,
                                                 bool writable) override {
    const HANDLE h = open_file(
        path, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    return std::make_unique<WindowsUserFile>(h);
  }

  // The read-only attribute: asked without opening the file for writing. (A write
  // that only the file's permissions forbid shows at a real run's open.)
  bool may_write(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  }

  std::string full_path(const std::string& path) override {
    std::array<char, 4096> full{};
    const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()),
                                     full.data(), nullptr);
    return n == 0 || n >= full.size() ? path : std::string(full.data(), n);
  }

  std::unique_ptr<ReplacementFile> replace_file(const std::string& path) override {
    const std::wstring target = widen(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A directory or a read-only bulletin stays as it is; a link is replaced itself.
    if (exists &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return nullptr;
    }
    const bool link = exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    remove_leftover_new_files(target);
    const std::wstring new_path = directory_part(target) + L"." + name_part(target) +
                                  L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
    const HANDLE h = CreateFileW(new_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_ACCESS_DENIED && exists && !link) {
        const HANDLE in_place =
            CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in_place != INVALID_HANDLE_VALUE) {
          return std::make_unique<InPlaceFile>(in_place);
        }
      }
      return nullptr;
    }
    return std::make_unique<WindowsReplacement>(h, target, new_path);
  }
};

// The 80-column screen on the Windows console. The console keeps the cursor; this
// keeps the column of the 80-column screen, as the terminal layer does, and shows
// every byte but the four control bytes as its CP437 glyph.
class ConsoleScreen {
 public:
  ConsoleScreen(HANDLE console, bool color) : console_(console), color_(color) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console_, &info);
    saved_attributes_ = info.wAttributes;
    saved_code_page_ = GetConsoleOutputCP();
    g_console.store(console_);
    g_saved_attributes.store(saved_attributes_);
    g_saved_code_page.store(saved_code_page_);
    SetConsoleOutputCP(437);
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = cp437_glyph(static_cast<uint8_t>(b));
      wchar_t w = 0;
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w, 1);
      glyphs_[static_cast<size_t>(b)] = w;
    }
  }
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  ~ConsoleScreen() {
    SetConsoleTextAttribute(console_, saved_attributes_);
    SetConsoleOutputCP(saved_code_page_);
  }

  // Every cell blank in the colours the program started with, the cursor home.
  void clear() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info) == 0) {
      return;
    }
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console_, L' ', cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(console_, saved_attributes_, cells, COORD{0, 0}, &done);
    SetConsoleCursorPosition(console_, COORD{0, 0});
    column_ = 1;
  }

  // A console write in `attribute`, then the starting colours again. 0x07, DOS's
  // ordinary text, is the console's own colours, whatever they are.
  void console_write(std::string_view text, uint8_t attribute) {
    if (color_) {
      SetConsoleTextAttribute(console_,
                              attribute == 0x07 ? saved_attributes_ : attribute);
    }
    for (const char c : text) {
      put(console_, static_cast<uint8_t>(c));
    }
    flush(console_);
    if (color_) {
      SetConsoleTextAttribute(console_, saved_attributes_);
    }
  }

  // Standard output on the same console, already with CR LF line ends.
  void plain_write(HANDLE out, std::string_view bytes) {
    for (const char c : bytes) {
      put(out, static_cast<uint8_t>(c));
    }
    flush(out);
  }

 private:
  void put(HANDLE out, uint8_t byte) {
    switch (byte) {
      case '\r':
        flush(out);
        move(0, 0, true);
        column_ = 1;
        return;
      case '\n':
        flush(out);
        line_down();
        return;
      case 0x07:
        flush(out);
        run_.push_back(L'\a');
        flush(out);
        return;
      case 0x08:
        if (column_ > 1) {
          flush(out);
          move(-1, 0, false);
          --column_;
        }
        return;
      default:
        run_.push_back(glyphs_[byte]);
        if (column_ == kScreenColumns) {
          flush(out);
          wrap();
          column_ = 1;
        } else {
          ++column_;
        }
        return;
    }
  }

  void flush(HANDLE out) {
    if (!run_.empty()) {
      DWORD done = 0;
      WriteConsoleW(out, run_.data(), static_cast<DWORD>(run_.size()), &done, nullptr);
      run_.clear();
    }
  }

  // Moves the cursor by dx columns (or to column dx when `absolute`) and dy rows.
  void move(int dx, int dy, bool absolute) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info) == 0) {
      return;
    }
    COORD at = info.dwCursorPosition;
    at.X = static_cast<SHORT>(absolute ? dx : at.X + dx);
    at.Y = static_cast<SHORT>(at.Y + dy);
    SetConsoleCursorPosition(console_, at);
  }

  // One row down in the same column, scrolling at the bottom of the buffer.
  void line_down() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info) == 0) {
      return;
    }
    const COORD at = info.dwCursorPosition;
    if (at.Y + 1 < info.dwSize.Y) {
      SetConsoleCursorPosition(console_, COORD{at.X, static_cast<SHORT>(at.Y + 1)});
      return;
    }
    DWORD done = 0;
    WriteConsoleW(console_, L"\n", 1, &done, nullptr);  // scrolls the buffer up
    move(at.X, 0, true);
  }

  // After column 80: column 1 of the next row, unless an 80-column console buffer
  // has wrapped there already.
  void wrap() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info) == 0 ||
        info.dwCursorPosition.X == 0) {
      return;
    }
    move(0, 0, true);
    line_down();
  }

  HANDLE console_;
  bool color_;
  WORD saved_attributes_ = 0x07;
  UINT saved_code_page_ = 437;
  std::array<wchar_t, 256> glyphs_{};
  std::wstring run_;
  int column_ = 1;
};

class WindowsConsole final : public Console {
 public:
  explicit WindowsConsole(ConsoleScreen& screen) : screen_(screen) {}
  void clrscr() override { screen_.clear(); }
  void textattr(uint8_t attribute) override { attribute_ = attribute; }
  void cprintf(std::string_view text) override {
    screen_.console_write(text, attribute_);
  }

 private:
  ConsoleScreen& screen_;
  uint8_t attribute_ = 0x07;
};

// Standard output: on the console, unbuffered and through the console's screen;
// otherwise the raw bytes, block-buffered. No standard output at all (a service)
// takes everything and keeps nothing.
class WindowsStdout final : public TextOutput {
 public:
  WindowsStdout(HANDLE out, ConsoleScreen* screen) : out_(out) {
    DWORD mode = 0;
    on_console_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE &&
                  GetConsoleMode(out_, &mode) != 0;
    screen_ = on_console_ ? screen : nullptr;
    if (!on_console_) {
      buffer_.reserve(kStdoutBuffer + 1024);
    }
  }
  ~WindowsStdout() override { flush(); }
  WindowsStdout(const WindowsStdout&) = delete;
  WindowsStdout& operator=(const WindowsStdout&) = delete;

  void write(std::string_view text) override {
    if (failed_ || out_ == nullptr || out_ == INVALID_HANDLE_VALUE) {
      return;
    }
    if (on_console_) {
      std::string bytes;
      append_dos_text(bytes, text);
      if (screen_ != nullptr) {
        screen_->plain_write(out_, bytes);
      } else {
        const std::string shown = glyph_rule(bytes);
        DWORD done = 0;
        WriteConsoleA(out_, shown.data(), static_cast<DWORD>(shown.size()), &done,
                      nullptr);
      }
      return;
    }
    append_dos_text(buffer_, text);
    if (buffer_.size() >= kStdoutBuffer) {
      send();
    }
  }

  bool flush() override {
    send();
    return !failed_;
  }

 private:
  void send() {
    if (!buffer_.empty() && !failed_ && !write_all(out_, buffer_)) {
      failed_ = true;
    }
    buffer_.clear();
  }

  HANDLE out_;
  bool on_console_ = false;
  ConsoleScreen* screen_ = nullptr;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace

// The console is the process's console (CONOUT$) when it has one; a non-empty
// NO_COLOR means no colours.
struct SystemHost::Parts {
  WindowsFileSystem files;
  ConsoleInterrupts interrupts;
  std::unique_ptr<Handle> console_handle;
  std::unique_ptr<ConsoleScreen> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<WindowsStdout> out;
};

SystemHost::SystemHost() : parts_(std::make_unique<Parts>()) {
  SetConsoleCtrlHandler(on_console_control, TRUE);
  const char* no_color = std::getenv("NO_COLOR");
  const bool color = no_color == nullptr || *no_color == '\0';
  auto handle = std::make_unique<Handle>(CreateFileA(
      "CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle->valid() && GetConsoleScreenBufferInfo(handle->get(), &info) != 0) {
    parts_->screen = std::make_unique<ConsoleScreen>(handle->get(), color);
    parts_->console = std::make_unique<WindowsConsole>(*parts_->screen);
    parts_->console_handle = std::move(handle);
  } else {
    parts_->console = std::make_unique<NullConsole>();
  }
  parts_->out = std::make_unique<WindowsStdout>(GetStdHandle(STD_OUTPUT_HANDLE),
                                                parts_->screen.get());
}

// Standard output is flushed first; then the console gets back its code page and
// colours, and its handle is closed.
SystemHost::~SystemHost() {
  parts_->out.reset();
  parts_->console.reset();
  parts_->screen.reset();
  parts_->console_handle.reset();
  g_run_over.store(true);
}

Host SystemHost::host() {
  return Host{.files = parts_->files,
              .out = *parts_->out,
              .console = *parts_->console,
              .interrupts = parts_->interrupts};
}

}  // namespace vordale
