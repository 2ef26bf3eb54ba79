#include "platform/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/standard_streams.h"
#include "platform/windows_handles.h"
#include "platform/windows_text.h"
#include "text/columns.h"
#include "text/cp437.h"
#include "text/screen.h"

namespace vordale::windows {

namespace {

// Set by the console's control handler (a thread of its own), read through
// Interrupts: the one piece of state a handler can reach.
std::atomic<int> g_interrupts{0};
// Set when the run has ended, so a handler for a closing console can let it go.
std::atomic<bool> g_run_over{false};
// The console's own colours and code page, for a second Ctrl-C that ends the run
// at once to put back.
std::atomic<HANDLE> g_console{nullptr};
std::atomic<WORD> g_saved_attributes{0x07};
std::atomic<UINT> g_saved_code_page{0};
// The console's own mode, when the run switched its escape sequences on.
std::atomic<bool> g_mode_changed{false};
std::atomic<DWORD> g_saved_mode{0};
// Held for every drawing on the console, and taken for good by a second Ctrl-C's
// handler before it puts the console's colours back: the run's thread can then draw
// nothing more in them before the process ends.
std::mutex g_console_drawing;

// Ctrl-C, Ctrl-Break and closing the console stop the run at the next record
// boundary; a second request ends it at once. A closing console ends the process
// when the handler returns, so the handler waits (briefly) for the run to finish.
BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (g_interrupts.fetch_add(1) > 0) {
    g_console_drawing.lock();  // never given back: the process ends
    if (const HANDLE console = g_console.load(); console != nullptr) {
      if (g_mode_changed.load()) {
        DWORD done = 0;
        WriteConsoleW(console, L"\x1b[0m", 4, &done, nullptr);
        SetConsoleMode(console, g_saved_mode.load());
      }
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

// No job control on Windows: a run is never stopped and continued.
class ConsoleInterrupts final : public Interrupts {
 public:
  bool requested() const override { return g_interrupts.load() > 0; }
  uint64_t continued() const override { return 0; }
};

// The 80-column screen on the Windows console. The console keeps the cursor; this
// keeps the column of the 80-column screen, as the terminal layer does, and shows
// every byte but the four control bytes as its CP437 glyph. A console that takes
// escape sequences (virtual-terminal processing) shows 24-bit colours: there the
// attributes are sent as the VGA palette's values, so the screen has the design's
// contrast whatever the console's palette; a classic console gets the attributes.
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
    if (color_ && GetConsoleMode(console_, &saved_mode_) != 0) {
      if ((saved_mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        g_saved_mode.store(saved_mode_);
        vt_ = SetConsoleMode(console_,
                             saved_mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        g_mode_changed.store(vt_);
      } else {
        vt_ = true;
      }
      if (vt_ && !takes_escape_sequences()) {
        vt_ = false;
        if (g_mode_changed.exchange(false)) {
          SetConsoleMode(console_, saved_mode_);
        }
      }
    }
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
    const std::lock_guard<std::mutex> drawing(g_console_drawing);
    if (g_mode_changed.exchange(false)) {
      SetConsoleMode(console_, saved_mode_);
    }
    SetConsoleTextAttribute(console_, saved_attributes_);
    SetConsoleOutputCP(saved_code_page_);
  }

  // Whether the console acts on an escape sequence rather than showing it: one that
  // only says it takes them (wine's) puts the sequence's characters in its cells and
  // moves the cursor past them. The cells it may so have written are put back.
  bool takes_escape_sequences() {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    if (GetConsoleScreenBufferInfo(console_, &before) == 0) {
      return false;
    }
    constexpr std::wstring_view kProbe = L"\x1b[0m";
    const COORD at = before.dwCursorPosition;
    std::array<wchar_t, kProbe.size()> chars{};
    std::array<WORD, kProbe.size()> attributes{};
    DWORD done = 0;
    ReadConsoleOutputCharacterW(console_, chars.data(), chars.size(), at, &done);
    ReadConsoleOutputAttribute(console_, attributes.data(), attributes.size(), at, &done);
    WriteConsoleW(console_, kProbe.data(), static_cast<DWORD>(kProbe.size()), &done,
                  nullptr);
    CONSOLE_SCREEN_BUFFER_INFO after{};
    const bool moved = GetConsoleScreenBufferInfo(console_, &after) == 0 ||
                       after.dwCursorPosition.X != at.X ||
                       after.dwCursorPosition.Y != at.Y;
    if (moved) {
      WriteConsoleOutputCharacterW(console_, chars.data(), chars.size(), at, &done);
      WriteConsoleOutputAttribute(console_, attributes.data(), attributes.size(), at,
                                  &done);
      SetConsoleCursorPosition(console_, at);
    }
    return !moved;
  }

  // Every cell blank in the colours the program started with, the cursor home.
  void clear() {
    const std::lock_guard<std::mutex> drawing(g_console_drawing);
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
    columns_.home();
  }

  // A console write in `attribute`, then the starting colours again. 0x07, DOS's
  // ordinary text, is the console's own colours, whatever they are.
  void console_write(std::string_view text, uint8_t attribute) {
    const std::lock_guard<std::mutex> drawing(g_console_drawing);
    if (vt_) {
      if (attribute != 0x07) {
        const std::string sgr = sgr_for_attribute(attribute, Colours::kVga);
        sgr_.assign(sgr.begin(), sgr.end());
      }
    } else if (color_) {
      SetConsoleTextAttribute(console_,
                              attribute == 0x07 ? saved_attributes_ : attribute);
    }
    for (const char c : text) {
      put(console_, static_cast<uint8_t>(c));
    }
    flush(console_);
    sgr_.clear();
    if (color_ && !vt_) {
      SetConsoleTextAttribute(console_, saved_attributes_);
    }
  }

  // Standard output on the same console, already with CR LF line ends.
  void plain_write(HANDLE out, std::string_view bytes) {
    const std::lock_guard<std::mutex> drawing(g_console_drawing);
    for (const char c : bytes) {
      put(out, static_cast<uint8_t>(c));
    }
    flush(out);
  }

 private:
  void put(HANDLE out, uint8_t byte) {
    switch (columns_.put(byte)) {
      case CursorMove::kReturn:
        flush(out);
        move(0, 0, true);
        return;
      case CursorMove::kLineFeed:
        flush(out);
        line_down();
        return;
      case CursorMove::kBell:
        flush(out);
        run_.push_back(L'\a');
        flush(out);
        return;
      case CursorMove::kBackspace:
        flush(out);
        move(-1, 0, false);
        return;
      case CursorMove::kStay:
        return;
      case CursorMove::kGlyph:
        run_.push_back(glyphs_[byte]);
        return;
      case CursorMove::kGlyphWraps:
        run_.push_back(glyphs_[byte]);
        flush(out);
        wrap();
        return;
    }
  }

  // Each run of glyphs in its colour and then the console's own again, so every
  // line move is made in the console's colours (a row that scrolls in takes the
  // colour in force).
  void flush(HANDLE out) {
    if (!run_.empty()) {
      if (!sgr_.empty()) {
        run_ = sgr_ + run_ + L"\x1b[0m";
      }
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
  bool vt_ = false;   // colours as escape sequences
  std::wstring sgr_;  // the colour of the console write in hand, with vt_
  DWORD saved_mode_ = 0;
  WORD saved_attributes_ = 0x07;
  UINT saved_code_page_ = 437;
  std::array<wchar_t, 256> glyphs_{};
  std::wstring run_;
  ScreenColumns columns_;
};

// Standard output is handed on before every console call, so a log that shows on the
// same screen (`| tee log`) keeps its place among the console's rows.
class WindowsConsole final : public Console {
 public:
  WindowsConsole(ConsoleScreen& screen, StandardOutput& out)
      : screen_(screen), out_(out) {}
  void clrscr() override {
    out_.before_console();
    screen_.clear();
  }
  void textattr(uint8_t attribute) override { attribute_ = attribute; }
  void cprintf(std::string_view text) override {
    out_.before_console();
    screen_.console_write(text, attribute_);
  }

 private:
  ConsoleScreen& screen_;
  StandardOutput& out_;
  uint8_t attribute_ = 0x07;
};

// Standard output and standard error, one try at a time, for StandardOutput and
// StandardError: on the console standard output is drawn through the console's
// screen, and standard error written in the console's characters.
class WindowsStreams final : public StreamDevice, public PipeDevice {
 public:
  WindowsStreams(HANDLE out, HANDLE err, ConsoleScreen* screen)
      : out_(out), err_(err), screen_(screen) {}

  // What standard output goes to. No standard output at all (a service) takes
  // everything and keeps nothing, and that is no failure.
  static StdoutMode stdout_mode(HANDLE out) {
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
      return StdoutMode::kDiscarded;
    }
    if (GetConsoleMode(out, &mode) != 0) {
      return StdoutMode::kScreen;
    }
    return GetFileType(out) == FILE_TYPE_PIPE ? StdoutMode::kPipe : StdoutMode::kFile;
  }

  // A pipe that is merely full takes nothing (a non-blocking one says so with a
  // write of no bytes, and wine's takes nothing that does not fit whole).
  Result<size_t> write(std::string_view bytes) override {
    DWORD done = 0;
    if (WriteFile(out_, bytes.data(), at_most_per_call(bytes.size()), &done, nullptr) ==
        0) {
      return Status::failed("standard output", reason_of(GetLastError()));
    }
    if (done == 0 && GetFileType(out_) != FILE_TYPE_PIPE) {
      return Status::failed("standard output", reason_of(ERROR_WRITE_FAULT));
    }
    return size_t{done};
  }

  Status await_room() override {
    Sleep(1);
    return Status::done();
  }

  // Standard output on the console; its write errors are not acted on.
  Status write_through(std::string_view bytes) override {
    if (screen_ != nullptr) {
      screen_->plain_write(out_, bytes);
    } else {
      const std::string shown = glyph_rule(bytes);
      DWORD done = 0;
      WriteConsoleA(out_, shown.data(), static_cast<DWORD>(shown.size()), &done, nullptr);
    }
    return Status::done();
  }

  // Windows tells a pipe's writer nothing of what its reader has taken.
  std::optional<size_t> unread() override { return std::nullopt; }

  std::chrono::nanoseconds pause(std::chrono::milliseconds look) override {
    const auto start = std::chrono::steady_clock::now();
    Sleep(static_cast<DWORD>(look.count()));
    return std::chrono::steady_clock::now() - start;
  }

  void write_error(std::string_view line) override {
    if (err_ == nullptr || err_ == INVALID_HANDLE_VALUE) {
      return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(err_, &mode) != 0) {
      const std::wstring wide = widen(line);
      DWORD done = 0;
      WriteConsoleW(err_, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
      return;
    }
    (void)write_all(err_, line);
  }

 private:
  HANDLE out_;
  HANDLE err_;
  ConsoleScreen* screen_;
};

// Whether standard output and standard error are one file (`>log 2>&1`, one pipe,
// the console). CompareObjectHandles is asked for where Windows has it (10 and
// later), so the program still starts on an older one.
bool one_file(HANDLE out, HANDLE err) {
  const auto usable = [](HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; };
  if (!usable(out) || !usable(err)) {
    return false;
  }
  DWORD mode = 0;
  if (out == err ||
      (GetConsoleMode(out, &mode) != 0 && GetConsoleMode(err, &mode) != 0)) {
    return true;
  }
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  if (const HMODULE base = GetModuleHandleW(L"kernelbase.dll"); base != nullptr) {
    const auto compare = reinterpret_cast<Compare>(
        reinterpret_cast<void (*)()>(GetProcAddress(base, "CompareObjectHandles")));
    if (compare != nullptr && compare(out, err) != 0) {
      return true;
    }
  }
  // The file's 128-bit id where its file system has one (wine gives it for a file or
  // a pipe a standard handle stands for, and tells nothing else of such a handle);
  // else a disk file's volume and index.
  FILE_ID_INFO a{};
  FILE_ID_INFO b{};
  if (GetFileInformationByHandleEx(out, FileIdInfo, &a, sizeof a) != 0 &&
      GetFileInformationByHandleEx(err, FileIdInfo, &b, sizeof b) != 0) {
    return a.VolumeSerialNumber == b.VolumeSerialNumber &&
           std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) == 0;
  }
  return GetFileType(out) == FILE_TYPE_DISK && GetFileType(err) == FILE_TYPE_DISK &&
         same_file(out, err);
}

}  // namespace

// The console is the process's console (CONOUT$) when it has one; a non-empty
// NO_COLOR means no colours.
struct ConsoleStreams::Parts {
  ConsoleInterrupts interrupts;
  std::unique_ptr<Handle> console_handle;
  std::unique_ptr<ConsoleScreen> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<WindowsStreams> streams;
  std::unique_ptr<StandardOutput> out;
  std::unique_ptr<StandardError> err;
};

ConsoleStreams::ConsoleStreams(std::chrono::milliseconds pipe_reader_wait)
    : parts_(std::make_unique<Parts>()) {
  SetConsoleCtrlHandler(on_console_control, TRUE);
  const char* no_color = std::getenv("NO_COLOR");
  const bool color = no_color == nullptr || *no_color == '\0';
  auto handle = std::make_unique<Handle>(CreateFileA(
      "CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle->valid() && GetConsoleScreenBufferInfo(handle->get(), &info) != 0) {
    parts_->screen = std::make_unique<ConsoleScreen>(handle->get(), color);
    parts_->console_handle = std::move(handle);
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const StdoutMode mode = WindowsStreams::stdout_mode(out);
  parts_->streams = std::make_unique<WindowsStreams>(
      out, err, mode == StdoutMode::kScreen ? parts_->screen.get() : nullptr);
  parts_->out = std::make_unique<StandardOutput>(*parts_->streams, parts_->streams.get(),
                                                 mode, pipe_reader_wait);
  if (parts_->screen) {
    parts_->console = std::make_unique<WindowsConsole>(*parts_->screen, *parts_->out);
  } else {
    parts_->console = std::make_unique<NullConsole>();
  }
  // A reason meets standard output in one file (`>log 2>&1`, one pipe, the
  // console), or on a console a pipe's reader may show standard output on.
  DWORD err_mode = 0;
  ErrorMeets meets = ErrorMeets::kApart;
  if (one_file(out, err)) {
    meets = ErrorMeets::kOneFile;
  } else if (err != nullptr && err != INVALID_HANDLE_VALUE &&
             GetConsoleMode(err, &err_mode) != 0) {
    meets = ErrorMeets::kOnScreen;
  }
  parts_->err = std::make_unique<StandardError>(*parts_->streams, *parts_->out, meets,
                                                ErrorLineEnd::kLf);
}

// Standard output is flushed first; then the console gets back its code page and
// colours, and its handle is closed.
ConsoleStreams::~ConsoleStreams() {
  parts_->err.reset();
  parts_->out.reset();
  parts_->streams.reset();
  parts_->console.reset();
  parts_->screen.reset();
  parts_->console_handle.reset();
  g_run_over.store(true);
}

TextOutput& ConsoleStreams::out() {
  return *parts_->out;
}

ErrorOutput& ConsoleStreams::err() {
  return *parts_->err;
}

Console& ConsoleStreams::console() {
  return *parts_->console;
}

const Interrupts& ConsoleStreams::interrupts() const {
  return parts_->interrupts;
}

}  // namespace vordale::windows
