/*
 * Carries out the steps of a nightly job on Windows: it enters the board's directory, opens and
 * locks job files, copies the user file to a new name, and runs a program while passing on its
 * output. The methods share three remembered paths, so their order matters. enter_board changes
 * the process's current directory and records it, find_log_directory needs that record when asked
 * for ".", and open_job_file joins names to the log directory. back_up records the user file's
 * directory, which names_beside and remove_beside then use in place of the path they are given.
 */
#include "platform/windows_nightly_host.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

#include "nightly/line_splitter.h"
#include "platform/new_file_name.h"
#include "platform/windows_handles.h"
#include "platform/windows_text.h"

namespace vordale::nightly {

using windows::reason_of;

namespace {

// An empty or "." directory gives the bare name, which Windows resolves against the current
// directory. Otherwise a separator is added only where one is lacking: "logs" and "a.log" give
// "logs\a.log", "logs/" gives "logs/a.log".
std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") {
    return name;
  }
  return dir.back() == '\\' || dir.back() == '/' ? dir + name : dir + "\\" + name;
}

std::string current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  // When the buffer is too short the call answers the size it needs, which is not below
  // buffer.size(), and on failure it answers 0; both leave an empty string, not a cut path.
  buffer.resize(n < buffer.size() ? n : 0);
  return narrow(buffer);
}

// Opens `path` itself (a reparse point is opened as itself, never followed) and
// answers it only when it is a plain disk file.
HANDLE open_plain(const std::string& path, DWORD access, DWORD disposition,
                  std::string& refusal) {
  // A handle that is answered belongs to the caller, who must close it; the sharing flags let
  // others read, write or delete the file meanwhile.
  const HANDLE h = CreateFileW(
      widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    refusal = reason_of(GetLastError());
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    refusal = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                  ? "a link or junction, refused"
                  : "not a regular file, refused";
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

class WindowsJobFile final : public JobFile {
 public:
  WindowsJobFile(HANDLE h, std::string what) : h_(h), what_(std::move(what)) {}
  ~WindowsJobFile() override { CloseHandle(h_); }
  WindowsJobFile(const WindowsJobFile&) = delete;
  WindowsJobFile& operator=(const WindowsJobFile&) = delete;

  Status append(std::string_view bytes) override {
    LARGE_INTEGER end{};
    // read_at moves the position of this handle, and so does a child writing through a duplicate
    // of it, so each append goes to the end first.
    if (!SetFilePointerEx(h_, LARGE_INTEGER{}, &end, FILE_END)) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    while (!bytes.empty()) {
      DWORD wrote = 0;
      if (!WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
                     nullptr) ||
          wrote == 0) {
        return Status::failed(what_, reason_of(GetLastError()));
      }
      bytes.remove_prefix(wrote);
    }
    return Status::done();
  }
  Result<int64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) {
      return Status::failed(what_, reason_of(GetLastError()));
    }
    return static_cast<int64_t>(size.QuadPart);
  }
  Result<std::string> read_at(int64_t offset, size_t max) override {
    std::string bytes;
    std::vector<char> chunk(65536);
    while (bytes.size() < max) {
      OVERLAPPED at{};
      const int64_t from = offset + static_cast<int64_t>(bytes.size());
      // The 64-bit offset goes in as two halves: 5368709120 (5 GiB) is OffsetHigh 1 and Offset
      // 1073741824.
      at.Offset = static_cast<DWORD>(from & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min(chunk.size(), max - bytes.size()));
      if (!ReadFile(h_, chunk.data(), want, &got, &at)) {
        // A read given an explicit offset at or past the end fails with this code. It only ends
        // the loop, so the answer is shorter than `max`, or empty, and not a failure.
        if (GetLastError() == ERROR_HANDLE_EOF) {
          break;
        }
        return Status::failed(what_, reason_of(GetLastError()));
      }
      if (got == 0) {
        break;
      }
      bytes.append(chunk.data(), got);
    }
    return bytes;
  }
  // A byte lock on the lock file's first byte, as LockFileEx gives it.
  LockTry try_lock() override {
    OVERLAPPED at{};
    // The range may lie past the end of the file, so an empty one can be locked too. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call would wait for the holder.
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
      return {.state = LockState::kTaken, .detail = {}};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return {.state = LockState::kHeld, .detail = {}};
    }
    return {.state = LockState::kUnavailable, .detail = reason_of(error)};
  }
  void unlock() override {
    OVERLAPPED at{};
    // The range must be the one try_lock took: offset 0, length 1.
    UnlockFileEx(h_, 0, 1, 0, &at);
  }
  HANDLE handle() const { return h_; }

 private:
  HANDLE h_;
  std::string what_;
};

// A command line that hands each word to the program as it is (the quoting rules
// of the C runtime).
std::wstring command_line(const std::vector<std::string>& words) {
  std::wstring line;
  for (const std::string& word : words) {
    if (!line.empty()) {
      line += L' ';
    }
    const std::wstring wide = widen(word);
    // An empty word must take the quoted path: bare, it would vanish from the line and shift the
    // arguments after it.
    if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
      line += wide;
      continue;
    }
    line += L'"';
    size_t slashes = 0;
    for (const wchar_t c : wide) {
      if (c == L'\\') {
        ++slashes;
      } else if (c == L'"') {
        line.append(slashes * 2 + 1, L'\\');
        slashes = 0;
      } else {
        slashes = 0;
      }
      line += c;
    }
    line.append(slashes, L'\\');
    line += L'"';
  }
  return line;
}

void write_handle(DWORD which, std::string_view text) {
  const HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) {
    (void)windows::write_all(h, text);
  }
}

}  // namespace

Result<DirectoryStanding> WindowsNightlyHost::enter_board(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Status::failed(path, reason_of(GetLastError()));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Status::failed(path, reason_of(ERROR_DIRECTORY));
  }
  if (!SetCurrentDirectoryW(widen(path).c_str())) {
    return Status::failed(path, reason_of(GetLastError()));
  }
  board_path_ = current_directory();
  return DirectoryStanding{
      .path = board_path_, .owner = 0, .group = 0, .others_may_write = false};
}

Result<FoundDirectory> WindowsNightlyHost::find_log_directory(const std::string& path) {
  // "." stands for the directory enter_board recorded, so that call must come first. Nothing is
  // looked up on disk here.
  log_dir_path_ = path == "." ? board_path_ : path;
  return FoundDirectory{
      .standing =
          DirectoryStanding{
              .path = log_dir_path_, .owner = 0, .group = 0, .others_may_write = false},
      .is_board = path == "."};
}

Result<std::unique_ptr<JobFile>> WindowsNightlyHost::open_job_file(
    const std::string& name) {
  const std::string what = joined(log_dir_path_, name);
  std::string refusal;
  const HANDLE h = open_plain(what, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, refusal);
  if (h == INVALID_HANDLE_VALUE) {
    return Status::failed(what, refusal);
  }
  return std::unique_ptr<JobFile>(std::make_unique<WindowsJobFile>(h, what));
}

std::string WindowsNightlyHost::program_beside(const std::string& name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD n =
      GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A path that does not fit is cut and n equals the buffer size; that and a failure both give an
  // empty answer.
  if (n == 0 || n >= self.size()) {
    return {};
  }
  self.resize(n);
  const std::string path = directory_part(std::string_view(narrow(self))) + name + ".exe";
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  return path;
}

Account WindowsNightlyHost::account() {
  std::array<wchar_t, 256> name{};
  DWORD size = static_cast<DWORD>(name.size());
  if (!GetUserNameW(name.data(), &size)) {
    return Account{.name = "user", .home = "."};
  }
  // On success size counts the closing null, so the name "board" sets it to 6 and 5 characters are
  // kept.
  return Account{.name = narrow(std::wstring_view(name.data(), size > 0 ? size - 1 : 0)),
                 .home = "."};
}

// Windows programs need the system's own settings (SystemRoot and the like): the
// environment is left as the task scheduler gives it.
void WindowsNightlyHost::replace_environment(
    const std::vector<std::pair<std::string, std::string>>&) {}

Backup WindowsNightlyHost::back_up(const std::string& path, std::optional<Owner>,
                                   const std::function<std::string(int)>& name_for) {
  Backup backup;
  std::string refusal;
  const HANDLE from = open_plain(path, GENERIC_READ, OPEN_EXISTING, refusal);
  if (from == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    backup.outcome = error == ERROR_FILE_NOT_FOUND ? Backup::Outcome::kNoUserFile
                                                   : Backup::Outcome::kFailed;
    backup.failure = Status::failed(path, refusal);
    return backup;
  }
  // Kept for names_beside and remove_beside, which have to run after this. File names are added to
  // it with no separator, so it must end in one or be empty.
  user_dir_path_ = directory_part(std::string_view(path));
  // The next free name: CREATE_NEW makes the file only where no file, link or
  // junction of that name is.
  HANDLE to = INVALID_HANDLE_VALUE;
  std::string what;
  for (int n = 1; n <= 1000 && to == INVALID_HANDLE_VALUE; ++n) {
    what = user_dir_path_ + name_for(n);
    to = CreateFileW(widen(what).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Only a taken name moves on to the next number: with names 1 and 2 taken, the third try makes
    // the file. Another error ends the search at once.
    if (to == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (to == INVALID_HANDLE_VALUE) {
    backup.failure = Status::failed(what, reason_of(GetLastError()));
    CloseHandle(from);
    return backup;
  }
  DWORD error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) {
      break;
    }
    DWORD wrote = 0;
    if (!WriteFile(to, buffer.data(), got, &wrote, nullptr) || wrote != got) {
      // An `error` of 0 means success from here on, so a short write that left no error code gets
      // ERROR_WRITE_FAULT.
      error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
      break;
    }
  }
  FILETIME created{}, accessed{}, written{};
  if (error == 0 && GetFileTime(from, &created, &accessed, &written)) {
    // Set after the last write, which would otherwise stamp the copy anew. The creation time stays
    // the copy's own, and a failure here does not fail the backup.
    SetFileTime(to, nullptr, &accessed, &written);
  }
  if (error == 0 && !FlushFileBuffers(to)) {
    error = GetLastError();
  }
  CloseHandle(from);
  CloseHandle(to);
  if (error != 0) {
    // Deleted only after CloseHandle: `to` was opened with no sharing, so a delete while it was
    // open would fail. This keeps a partial copy from passing for a backup.
    DeleteFileW(widen(what).c_str());
    backup.failure = Status::failed(what, reason_of(error));
    return backup;
  }
  backup.outcome = Backup::Outcome::kMade;
  backup.name = what;
  return backup;
}

Result<std::vector<std::string>> WindowsNightlyHost::names_beside(
    const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW(
      widen(joined(user_dir_path_.empty() ? "." : user_dir_path_, "*")).c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    return Status::failed(path, reason_of(GetLastError()));
  }
  std::vector<std::string> names;
  do {
    if ((found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      names.push_back(narrow(found.cFileName));
    }
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return names;
}

Status WindowsNightlyHost::remove_beside(const std::string&, const std::string& name) {
  const std::string what = user_dir_path_ + name;
  // These are the attributes of the name itself, not of a link's target, so a link shows its
  // reparse bit and is left alone.
  const DWORD attributes = GetFileAttributesW(widen(what).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Status::failed(what, "not a regular file, left");
  }
  if (!DeleteFileW(widen(what).c_str())) {
    return Status::failed(what, reason_of(GetLastError()));
  }
  return Status::done();
}

// Runs the program to its end and answers its exit code. With `output`, both its streams go
// straight into that file and `line` is not called; without it, they come through a pipe and are
// split into lines. `output` must be a WindowsJobFile, as the cast is unchecked.
Result<int> WindowsNightlyHost::run(const std::string& program,
                                    const std::vector<std::string>& args, JobFile* output,
                                    const std::function<void(std::string_view)>& line) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring command = command_line(words);
  SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                              .lpSecurityDescriptor = nullptr,
                              .bInheritHandle = TRUE};
  HANDLE read_end = nullptr;
  HANDLE out = nullptr;
  if (output != nullptr) {
    // The job file's own handle is not inheritable; this duplicate is, and the two share one file
    // position.
    DuplicateHandle(GetCurrentProcess(), static_cast<WindowsJobFile*>(output)->handle(),
                    GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else if (!CreatePipe(&read_end, &out, &inherit, 0)) {
    return Status::failed(program, reason_of(GetLastError()));
  }
  if (read_end != nullptr) {
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  const HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                  OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the modifiable buffer. Inheritance must
  // be TRUE for the standard handles to reach the child.
  const BOOL started =
      CreateProcessW(widen(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process);
  // Saved at once, since the CloseHandle calls below may change the last error.
  const DWORD start_error = GetLastError();
  // This copy of the write end must be closed before reading, or the loop below would never see
  // the end of the pipe.
  CloseHandle(out);
  if (null_in != INVALID_HANDLE_VALUE) {
    CloseHandle(null_in);
  }
  if (!started) {
    if (read_end != nullptr) {
      CloseHandle(read_end);
    }
    return Status::failed(program, reason_of(start_error));
  }
  // Read to the end before the wait: a child blocked on a full pipe would never exit, and both
  // would wait for ever.
  if (read_end != nullptr) {
    LineSplitter lines(line);
    std::vector<char> chunk(65536);
    DWORD got = 0;
    while (ReadFile(read_end, chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                    nullptr) &&
           got > 0) {
      lines.take(std::string_view(chunk.data(), got));
    }
    lines.finish();
    CloseHandle(read_end);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

Status WindowsNightlyHost::mail(const std::string&, const std::string&,
                                const std::string&) {
  return Status::failed("mail", "no mail on Windows");
}

std::string WindowsNightlyHost::local_time(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_s(&local, &now) != 0) {
    return "0";
  }
  // %z as +HHMM (the C runtime here would give the zone's name).
  std::string wanted(format);
  if (const size_t z = wanted.find("%z"); z != std::string::npos) {
    // _mkgmtime may rewrite the fields it is given, so it gets a copy and `local` stays intact for
    // strftime.
    std::tm as_utc = local;
    // Reading the local fields as UTC and taking away the true time leaves the zone's offset:
    // 19800 seconds at UTC+5:30 are 330 minutes, written +0530; -210 minutes give -0330.
    const long offset = static_cast<long>(_mkgmtime(&as_utc) - now) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    wanted.replace(z, 2, zone);
  }
  char text[64];
  // strftime answers 0 when the text does not fit in the buffer, and also when the result is
  // empty.
  if (std::strftime(text, sizeof text, wanted.c_str(), &local) == 0) {
    return "0";
  }
  return text;
}

void WindowsNightlyHost::sleep_for(std::chrono::milliseconds duration) {
  Sleep(static_cast<DWORD>(duration.count()));
}

void WindowsNightlyHost::error(std::string_view line) {
  std::string bytes(line);
  if (!bytes.ends_with('\n')) {
    bytes += '\n';
  }
  write_handle(STD_ERROR_HANDLE, bytes);
}

void WindowsNightlyHost::print(std::string_view text) {
  write_handle(STD_OUTPUT_HANDLE, text);
}

}  // namespace vordale::nightly
