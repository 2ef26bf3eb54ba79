// The host on Windows: the board's files through Win32 handles, standard output
// written as bytes (the program makes its own CR LF), standard error, the console's
// control events, the clock, and the Windows console itself for the banner and the
// footer, in code page 437 with PC attributes, which are already Windows console
// attributes.
//
// What an administrator's run opens. Windows gives a file no account number, so
// InputFile::owner() is empty and open_user_file's owner is not asked: an account
// that owns a file on Windows is a SID, the owner of what an elevated administrator
// makes is the Administrators group rather than a person, and access is the ACL's
// business, not the owner's. So neither owner rule of a root run has a meaning here:
// not "a configuration another account owns names only that account's user file",
// and not "a link is followed when the owner of what it leads to made it"; nor has
// "a new file takes the old one's mode and owner" (a new file takes the ACL its
// folder gives, as the old one did; Windows has no set-uid bit to carry over). What
// is left of the link rule, in its one safe form, is that an elevated run
// (privileged(): an elevated token, or the Administrators group in force) follows no
// link at all: a symbolic link or junction in place of the file is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused, and a link anywhere on the way (a
// junction to a folder of someone else's, the junction-and-object-link trick that
// reaches any file) shows in the path of what was actually opened
// (GetFinalPathNameByHandle), which must be the path asked for. Both checks are made
// on the open handle, so swapping a name in between gains nothing. A board reached
// through a substituted or network-mapped drive letter is refused as well: such a
// letter is a link of the session's own. Runs that are not elevated follow links as
// before, but no run rewrites a file in place through one. Every run opens only
// files on a disk (GetFileType), never a folder, and never a device by its name
// (NUL, COM1, \\.\...); a named pipe that a link still leads to gets no right to
// act as the run (SECURITY_SQOS_PRESENT).
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/new_file_name.h"
#include "platform/standard_streams.h"
#include "platform/system_host.h"
#include "platform/windows_text.h"
#include "text/columns.h"
#include "text/cp437.h"
#include "text/dos_text.h"
#include "text/screen.h"

namespace vordale {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A named pipe at the end of a path may learn who the run is, never act as it.
constexpr DWORD kNoImpersonation = SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;
// The run lock: one byte far past any record, so the board's own record locks never
// meet it and reads and writes of the records are never kept waiting by it.
constexpr int64_t kRunLockOffset = 0x7FFFFFFF00000000;
// The most one ReadFile or WriteFile is asked for.
constexpr size_t kMostPerCall = size_t{1} << 30;

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kLinkRefused = "a link or junction, refused";
constexpr const char* kReachedThroughLink = "reached through a link or junction, refused";

// Owns a handle and closes it once.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset() {
    if (valid()) {
      CloseHandle(h_);
    }
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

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

}  // namespace

// The program's paths are bytes in the ANSI code page, as the board's files hold them.
std::wstring widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                      n, nullptr, nullptr);
  return text;
}

namespace {

// The system's words for `error` on one line: its line breaks as spaces, without the
// CR LF and the full stop it ends in ("Access is denied").
std::string reason_of(DWORD error) {
  std::array<char, 1024> text{};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     error, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::string reason(text.data(), n);
  std::replace_if(
      reason.begin(), reason.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "Windows error " + std::to_string(error) : reason;
}

// A wide string a Win32 call fills in, asked again when it was too short.
template <typename Call>
std::wstring filled(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = call(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) {
      return {};
    }
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n + 1);
  }
  return {};
}

std::wstring full_wide_path(const std::wstring& path) {
  return filled([&](wchar_t* out, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, out, nullptr);
  });
}

std::string full_path_of(const std::string& path) {
  const std::wstring full = full_wide_path(widen(path));
  return full.empty() ? path : narrow(full);
}

bool no_such_file(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Status failure(const std::string& path, DWORD error) {
  if (no_such_file(error)) {
    return Status::absent(full_path_of(path), reason_of(error));
  }
  return Status::failed(full_path_of(path), reason_of(error));
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A DOS device (NUL, COM1, CON, which name a device in any folder) or a path into
// the device namespace (\\.\pipe\..., \\?\GLOBALROOT\...): told by the name alone,
// so it is refused before anything is opened. Paths that begin \\?\C:\ or
// \\?\UNC\ or \\?\Volume{...} are files.
bool names_a_device(const std::wstring& full) {
  if (full.starts_with(L"\\\\.\\")) {
    return true;
  }
  if (full.starts_with(L"\\\\?\\")) {
    const std::wstring_view rest = std::wstring_view(full).substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\';
    return !drive && !same_text_ignoring_case(rest.substr(0, 4), L"UNC\\") &&
           !same_text_ignoring_case(rest.substr(0, 7), L"Volume{");
  }
  return false;
}

// A full drive or UNC path as the NT path it stands for.
std::wstring nt_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\??\\UNC\\" + full.substr(2);
  }
  return L"\\??\\" + full;
}

// The path of what `h` has open, as a drive or UNC path.
std::wstring opened_path(HANDLE h) {
  std::wstring path = filled([&](wchar_t* out, DWORD size) {
    return GetFinalPathNameByHandleW(h, out, size,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path.replace(0, 8, L"\\\\");
  } else if (path.starts_with(L"\\\\?\\")) {
    path.erase(0, 4);
  }
  return path;
}

// The path `full` names when no link is followed on the way: in long names, and
// with the current directory (which the sysop chose) as what it really is.
std::wstring expected_path(const std::wstring& full) {
  std::wstring path = filled([&](wchar_t* out, DWORD size) {
    return GetLongPathNameW(full.c_str(), out, size);
  });
  if (path.empty()) {
    path = full;
  }
  std::wstring current =
      filled([](wchar_t* out, DWORD size) { return GetCurrentDirectoryW(size, out); });
  if (!current.empty() && current.back() != L'\\') {
    current += L'\\';
  }
  if (current.empty() || path.size() < current.size() ||
      !same_text_ignoring_case(std::wstring_view(path).substr(0, current.size()),
                               current)) {
    return path;
  }
  const Handle here(CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring real = here.valid() ? opened_path(here.get()) : std::wstring();
  if (real.empty()) {
    return path;
  }
  if (real.back() != L'\\') {
    real += L'\\';
  }
  return real + path.substr(current.size());
}

// Whether the run follows links on the way to the files it opens.
enum class Links { kFollow, kRefuse };

struct FileKind {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

std::optional<FileKind> kind_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) == 0) {
    return std::nullopt;
  }
  return FileKind{info.FileAttributes, info.ReparseTag};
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

// Opens the existing regular file at `path` for `access`, by the rules at the top.
// The name is opened as itself first, so a link in its place is seen, not followed.
Result<Handle> open_regular(const std::string& path, DWORD access, Links links) {
  const std::wstring full = full_wide_path(widen(path));
  if (full.empty()) {
    return failure(path, GetLastError());
  }
  const std::string what = narrow(full);
  if (names_a_device(full)) {
    return Status::absent(what, kNotRegular);
  }
  const auto open = [&](DWORD flags) {
    return Handle(CreateFileW(full.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | kNoImpersonation | flags, nullptr));
  };
  Handle h = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h.valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(full.c_str());
    // A folder opens only with backup rights, which the run never asks for.
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::absent(what, kNotRegular);
    }
    return no_such_file(error) ? Status::absent(what, reason_of(error))
                               : Status::failed(what, reason_of(error));
  }
  std::optional<FileKind> kind = kind_of(h.get());
  if (!kind) {
    return Status::failed(what, reason_of(GetLastError()));
  }
  if ((kind->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (IsReparseTagNameSurrogate(kind->reparse_tag) && links == Links::kRefuse) {
      return Status::absent(what, kLinkRefused);
    }
    // A link followed, or a file whose bytes a driver gives (a cloud or deduplicated
    // file, which is no link): opened for use as it is meant to be read.
    Handle used = open(0);
    if (!used.valid()) {
      return Status::failed(what, reason_of(GetLastError()));
    }
    if (!IsReparseTagNameSurrogate(kind->reparse_tag) && links == Links::kRefuse &&
        !same_file(h.get(), used.get())) {
      return Status::absent(what, kReachedThroughLink);
    }
    h = std::move(used);
    kind = kind_of(h.get());
    if (!kind) {
      return Status::failed(what, reason_of(GetLastError()));
    }
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK ||
      (kind->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::absent(what, kNotRegular);
  }
  if (links == Links::kRefuse) {
    const std::wstring opened = opened_path(h.get());
    if (opened.empty()) {
      return Status::failed(what, "where it leads cannot be told (" +
                                      reason_of(GetLastError()) + "), refused");
    }
    if (!same_text_ignoring_case(opened, expected_path(full))) {
      return Status::absent(what, kReachedThroughLink);
    }
  }
  return h;
}

OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return where;
}

DWORD at_most_per_call(size_t size) {
  return static_cast<DWORD>(std::min(size, kMostPerCall));
}

// Writes all of `bytes` at the handle's file position; the error of the write that
// failed, or ERROR_SUCCESS.
DWORD write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (WriteFile(h, bytes.data(), at_most_per_call(bytes.size()), &done, nullptr) == 0) {
      return GetLastError();
    }
    if (done == 0) {
      return ERROR_WRITE_FAULT;
    }
    bytes.remove_prefix(done);
  }
  return ERROR_SUCCESS;
}

Status set_end_of_file(HANDLE h, int64_t size, const std::string& what) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) == 0) {
    return Status::failed(what, reason_of(GetLastError()));
  }
  return Status::done();
}

Status flush_file(HANDLE h, const std::string& what) {
  if (FlushFileBuffers(h) == 0) {
    return Status::failed(what, reason_of(GetLastError()));
  }
  return Status::done();
}

// How room for a file's new bytes was found.
enum class Room {
  kThere,     // the file holds that many bytes already, or the allocation was made
  kUnasked,   // the file system cannot reserve room (wine); a full disk shows later
  kExtended,  // the file's end was moved out instead
};

// Whether a file system that cannot reserve room may have the file's end moved out.
enum class Extend { kNo, kYes };

// Room for `bytes` on the disk for a file of `size` bytes, without changing what it
// holds (an allocation below the file's size would cut it, so none is asked for).
Result<Room> reserve_room(HANDLE h, int64_t bytes, int64_t size, Extend extend,
                          const std::string& what) {
  if (bytes <= size) {
    return Room::kThere;
  }
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = bytes;
  if (SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) != 0) {
    return Room::kThere;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER) {
    return Status::failed(what, reason_of(error));
  }
  if (extend == Extend::kNo) {
    return Room::kUnasked;
  }
  if (Status moved = set_end_of_file(h, bytes, what); !moved.ok()) {
    return moved;
  }
  return Room::kExtended;
}

class WindowsInput final : public InputFile {
 public:
  WindowsInput(Handle h, std::string what) : h_(std::move(h)), what_(std::move(what)) {}

  Result<size_t> read(std::span<char> buffer) override {
    DWORD got = 0;
    if (ReadFile(h_.get(), buffer.data(), at_most_per_call(buffer.size()), &got,
                 nullptr) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        return size_t{0};
      }
      return Status::failed(what_, reason_of(error));
    }
    return size_t{got};
  }

  std::optional<Owner> owner() const override { return std::nullopt; }

 private:
  Handle h_;
  std::string what_;
};

class WindowsUserFile final : public UserFileHandle {
 public:
  WindowsUserFile(Handle h, std::string what, Access access)
      : h_(std::move(h)), what_(std::move(what)), access_(access) {}

  Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) override {
    OVERLAPPED where = at_offset(offset);
    DWORD got = 0;
    if (ReadFile(h_.get(), buffer.data(), at_most_per_call(buffer.size()), &got,
                 &where) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        return size_t{0};
      }
      return Status::failed(what_, reason_of(error));
    }
    return size_t{got};
  }

  Result<size_t> write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    OVERLAPPED where = at_offset(offset);
    DWORD done = 0;
    if (WriteFile(h_.get(), bytes.data(), at_most_per_call(bytes.size()), &done,
                  &where) == 0) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    return size_t{done};
  }

  Result<int64_t> size() override {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h_.get(), &size) == 0) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    return int64_t{size.QuadPart};
  }

  Status cut_to(int64_t size) override { return set_end_of_file(h_.get(), size, what_); }

  // Windows shows no holes to a program.
  int64_t hole_start_before(int64_t offset) override { return offset; }

  // A file opened for reading has nothing to flush (and FlushFileBuffers would refuse
  // its handle).
  Status sync() override {
    return access_ == Access::kReadOnly ? Status::done() : flush_file(h_.get(), what_);
  }

  // Windows cannot tell who holds a byte-range lock.
  LockTry try_lock() override {
    OVERLAPPED where = at_offset(kRunLockOffset);
    if (LockFileEx(h_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where) != 0) {
      return {.state = LockState::kTaken, .detail = {}};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
      return {.state = LockState::kHeld, .detail = {}};
    }
    return {.state = LockState::kUnavailable, .detail = reason_of(error)};
  }

  bool still_named_by(const std::string& path) override {
    const Handle now(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                 nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | kNoImpersonation, nullptr));
    return now.valid() && same_file(now.get(), h_.get());
  }

 private:
  Handle h_;
  std::string what_;
  Access access_;
};

// Removes the new files that runs for `target` left behind. A live run keeps its
// new file open without delete sharing, so only one whose run is gone is deleted.
void remove_leftover_new_files(const std::wstring& target) {
  const std::wstring dir = directory_part(std::wstring_view(target));
  const std::wstring pattern =
      dir + L"." + name_part(std::wstring_view(target)) + L".*.new";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        new_file_pid(std::wstring_view(found.cFileName), std::wstring_view(target))) {
      DeleteFileW((dir + found.cFileName).c_str());  // a link goes, never its target
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

// A new file beside the one it replaces, open without delete sharing (so no other
// run's clean-up can delete it), moved over the old one through its own handle, and
// kept open for what is written after. Dropped before that, it deletes itself, again
// through its handle: only this run's file can go.
class WindowsNewFile final : public NewFile {
 public:
  WindowsNewFile(Handle h, std::wstring target, std::string what)
      : h_(std::move(h)), target_(std::move(target)), what_(std::move(what)) {}
  WindowsNewFile(const WindowsNewFile&) = delete;
  WindowsNewFile& operator=(const WindowsNewFile&) = delete;
  ~WindowsNewFile() override {
    if (!in_place_) {
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      SetFileInformationByHandle(h_.get(), FileDispositionInfo, &gone, sizeof gone);
    }
  }

  Status reserve(int64_t bytes) override {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h_.get(), &size) == 0) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    return reserve_room(h_.get(), bytes, size.QuadPart, Extend::kNo, what_).status();
  }

  Status write(std::string_view bytes) override {
    const DWORD error = write_all(h_.get(), bytes);
    return error == ERROR_SUCCESS ? Status::done()
                                  : Status::failed(what_, reason_of(error));
  }

  Status sync() override { return flush_file(h_.get(), what_); }
  Status sync_data() override { return flush_file(h_.get(), what_); }

  Status cut_to(int64_t size) override {
    if (Status cut = set_end_of_file(h_.get(), size, what_); !cut.ok()) {
      return cut;
    }
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (SetFilePointerEx(h_.get(), at, nullptr, FILE_BEGIN) == 0) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    return Status::done();
  }

  // The bytes reach the disk, then the new file is renamed over the old one through
  // its own handle (keeping the permissions the folder gives its files, as the old
  // one had), and the flush after carries the rename to the disk. A file the board
  // holds open without delete sharing is tried again for two seconds.
  Status put_in_place() override {
    if (Status flushed = flush_file(h_.get(), what_); !flushed.ok()) {
      return flushed;
    }
    // The target as an NT path: a bare name would mean the new file's own folder to
    // Windows but the current folder to wine.
    const std::wstring name = nt_path(target_);
    std::vector<char> bytes(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
    const std::string target_what = full_path_of(narrow(target_));
    for (int attempt = 0;; ++attempt) {
      if (SetFileInformationByHandle(h_.get(), FileRenameInfo, rename,
                                     static_cast<DWORD>(bytes.size())) != 0) {
        break;
      }
      const DWORD error = GetLastError();
      if (attempt == 19 ||
          (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
           error != ERROR_LOCK_VIOLATION)) {
        return Status::failed(target_what, reason_of(error));
      }
      Sleep(100);
    }
    in_place_ = true;
    what_ = target_what;
    // Under its new name the file is the board's to read again: a handle with delete
    // rights would shut out every reader that does not share deletion, so the writes
    // after go through one without (the same open file; it is written at its end).
    Handle plain(ReOpenFile(h_.get(), GENERIC_WRITE, kShareAll, 0));
    LARGE_INTEGER end{};
    if (plain.valid() && SetFilePointerEx(plain.get(), end, nullptr, FILE_END) != 0) {
      h_ = std::move(plain);
    }
    return flush_file(h_.get(), what_);
  }

 private:
  Handle h_;
  std::wstring target_;
  std::string what_;
  bool in_place_ = false;
};

// The old file rewritten in place, where no new file can be made beside it: room
// first, then the bytes from the start, the cut to the new length last.
class InPlaceFile final : public NewFile {
 public:
  InPlaceFile(Handle h, int64_t old_size, std::string what)
      : h_(std::move(h)), old_size_(old_size), what_(std::move(what)) {}
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;
  // Only room reserved: the old file as it was.
  ~InPlaceFile() override {
    if (extended_ && written_ == 0 && !in_place_) {
      (void)set_end_of_file(h_.get(), old_size_, what_);
    }
  }

  Status reserve(int64_t bytes) override {
    const Result<Room> room =
        reserve_room(h_.get(), bytes, std::max(old_size_, written_), Extend::kYes, what_);
    extended_ = room.ok() && room.value() == Room::kExtended;
    return room.status();
  }

  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      OVERLAPPED where = at_offset(written_);
      DWORD done = 0;
      if (WriteFile(h_.get(), bytes.data(), at_most_per_call(bytes.size()), &done,
                    &where) == 0) {
        return Status::failed(what_, reason_of(GetLastError()));
      }
      if (done == 0) {
        return Status::failed(what_, reason_of(ERROR_WRITE_FAULT));
      }
      bytes.remove_prefix(done);
      written_ += done;
    }
    return Status::done();
  }

  Status sync() override { return flush_file(h_.get(), what_); }
  Status sync_data() override { return flush_file(h_.get(), what_); }

  Status cut_to(int64_t size) override {
    written_ = std::min(written_, size);
    return Status::done();
  }

  bool in_place() const override { return true; }

  Status put_in_place() override {
    if (Status cut = set_end_of_file(h_.get(), written_, what_); !cut.ok()) {
      return cut;
    }
    in_place_ = true;
    return flush_file(h_.get(), what_);
  }

 private:
  Handle h_;
  int64_t old_size_;
  std::string what_;
  int64_t written_ = 0;
  bool extended_ = false;
  bool in_place_ = false;
};

// Whether the process runs with an administrator's rights: an elevated token, or one
// in which the Administrators group is in force (SYSTEM, or with UAC off).
bool runs_as_administrator() {
  HANDLE token = nullptr;
  bool elevated = false;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation,
                                   &size) != 0 &&
               elevation.TokenIsElevated != 0;
    CloseHandle(token);
  }
  std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
  DWORD sid_size = static_cast<DWORD>(sid.size());
  BOOL member = FALSE;
  const bool admin = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(),
                                        &sid_size) != 0 &&
                     CheckTokenMembership(nullptr, sid.data(), &member) != 0 &&
                     member != FALSE;
  return elevated || admin;
}

class WindowsFileSystem final : public FileSystem {
 public:
  WindowsFileSystem()
      : privileged_(runs_as_administrator()),
        links_(privileged_ ? Links::kRefuse : Links::kFollow) {}

  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override {
    Result<Handle> h = open_regular(path, GENERIC_READ, links_);
    if (!h.ok()) {
      return h.status();
    }
    return std::unique_ptr<InputFile>(
        std::make_unique<WindowsInput>(std::move(*h), full_path_of(path)));
  }

  // No owners on Windows: `owner` is not asked (see the top of this file).
  Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, Access access, std::optional<Owner> /*owner*/) override {
    const DWORD rights =
        access == Access::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    Result<Handle> h = open_regular(path, rights, links_);
    if (!h.ok()) {
      return h.status();
    }
    return std::unique_ptr<UserFileHandle>(
        std::make_unique<WindowsUserFile>(std::move(*h), full_path_of(path), access));
  }

  // The read-only attribute: asked without opening the file for writing. (A write
  // that only the file's ACL forbids shows at a real run's open.)
  Status may_write(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return failure(path, GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return failure(path, ERROR_ACCESS_DENIED);
    }
    return Status::done();
  }

  std::string full_path(const std::string& path) override { return full_path_of(path); }

  Result<FileMove> move_file(const std::string& from, const std::string& to) override {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      const DWORD error = GetLastError();
      if (no_such_file(error)) {
        return FileMove::kAbsent;
      }
      return failure(from, error);
    }
    return FileMove::kMoved;
  }

  // The new file is made only where no file of its name stands (CREATE_NEW), as
  // itself even where a link stands (FILE_FLAG_OPEN_REPARSE_POINT), and an
  // administrator's run checks that it was made where it was asked for.
  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override {
    const std::wstring full = full_wide_path(widen(path));
    if (full.empty()) {
      return failure(path, GetLastError());
    }
    const std::string what = narrow(full);
    if (names_a_device(full)) {
      return Status::failed(what, kNotRegular);
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A folder or a read-only bulletin stays as it is; a link is replaced itself.
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::failed(what, kNotRegular);
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Status::failed(what, reason_of(ERROR_ACCESS_DENIED));
    }
    remove_leftover_new_files(full);
    const std::wstring new_path =
        new_file_path(std::wstring_view(full), uint64_t{GetCurrentProcessId()});
    const std::string new_what = narrow(new_path);
    Handle h(CreateFileW(new_path.c_str(), GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      const DWORD error = GetLastError();
      const bool link = exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (error == ERROR_ACCESS_DENIED && exists && !link) {
        return rewrite_in_place(path, what);
      }
      return Status::failed(new_what, reason_of(error));
    }
    const bool made_there =
        links_ == Links::kFollow ||
        same_text_ignoring_case(opened_path(h.get()), expected_path(new_path));
    auto made = std::make_unique<WindowsNewFile>(std::move(h), full, new_what);
    if (!made_there) {
      return Status::failed(new_what, kReachedThroughLink);  // `made` deletes itself
    }
    return std::unique_ptr<NewFile>(std::move(made));
  }

  bool privileged() const override { return privileged_; }

 private:
  Result<std::unique_ptr<NewFile>> rewrite_in_place(const std::string& path,
                                                    const std::string& what) {
    Result<Handle> h = open_regular(path, GENERIC_READ | GENERIC_WRITE, Links::kRefuse);
    if (!h.ok()) {
      return h.status();
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h->get(), &size) == 0) {
      return Status::failed(what, reason_of(GetLastError()));
    }
    return std::unique_ptr<NewFile>(
        std::make_unique<InPlaceFile>(std::move(*h), size.QuadPart, what));
  }

  bool privileged_;
  Links links_;
};

class WindowsClock final : public Clock {
 public:
  std::string local_time() const override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::array<char, 32> text{};
    const int n = std::snprintf(text.data(), text.size(), "%04u-%02u-%02u %02u:%02u:%02u",
                                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                now.wSecond);
    return std::string(text.data(), static_cast<size_t>(std::max(n, 0)));
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    Sleep(static_cast<DWORD>(std::clamp<int64_t>(duration.count(), 0, INFINITE - 1)));
  }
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
struct SystemHost::Parts {
  WindowsFileSystem files;
  NoPrivileges privileges;  // the owner rules have no meaning here
  ConsoleInterrupts interrupts;
  WindowsClock clock;
  std::unique_ptr<Handle> console_handle;
  std::unique_ptr<ConsoleScreen> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<WindowsStreams> streams;
  std::unique_ptr<StandardOutput> out;
  std::unique_ptr<StandardError> err;
};

SystemHost::SystemHost(std::chrono::milliseconds pipe_reader_wait)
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
SystemHost::~SystemHost() {
  parts_->err.reset();
  parts_->out.reset();
  parts_->streams.reset();
  parts_->console.reset();
  parts_->screen.reset();
  parts_->console_handle.reset();
  g_run_over.store(true);
}

Privileges& SystemHost::privileges() {
  return parts_->privileges;
}

Host SystemHost::host() {
  return Host{.files = parts_->files,
              .out = *parts_->out,
              .err = *parts_->err,
              .console = *parts_->console,
              .interrupts = parts_->interrupts,
              .clock = parts_->clock};
}

}  // namespace vordale
