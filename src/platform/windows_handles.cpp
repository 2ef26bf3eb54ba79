#include "platform/windows_handles.h"

#include <array>

#include "platform/windows_text.h"

namespace vordale {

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

namespace windows {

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

// The file's identity: its volume and its index on it.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return GetFileInformationByHandle(a, &ia) != 0 &&
         GetFileInformationByHandle(b, &ib) != 0 &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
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

}  // namespace windows

}  // namespace vordale
