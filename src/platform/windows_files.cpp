// The board's files on Windows, through Win32 handles.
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
#include "platform/windows_files.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/new_file_name.h"
#include "platform/windows_handles.h"
#include "platform/windows_text.h"

namespace vordale::windows {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A named pipe at the end of a path may learn who the run is, never act as it.
constexpr DWORD kNoImpersonation = SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;
// The run lock: one byte far past any record, so the board's own record locks never
// meet it and reads and writes of the records are never kept waiting by it.
constexpr int64_t kRunLockOffset = 0x7FFFFFFF00000000;

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kLinkRefused = "a link or junction, refused";
constexpr const char* kReachedThroughLink = "reached through a link or junction, refused";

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

}  // namespace

std::unique_ptr<FileSystem> make_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace vordale::windows
