// What the Windows host's files, console and standard streams share: a handle closed
// once, the system's reason for a failure, full paths, one file's identity, a write
// of every byte. Only the host's own files include this.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"

namespace vordale::windows {

// The most one ReadFile or WriteFile is asked for.
inline constexpr size_t kMostPerCall = size_t{1} << 30;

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

// The system's words for `error` on one line ("Access is denied").
std::string reason_of(DWORD error);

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

// `path` from the root, as GetFullPathName makes it; empty when it cannot.
std::wstring full_wide_path(const std::wstring& path);
// `path` from the root, as given when the system cannot tell.
std::string full_path_of(const std::string& path);
bool no_such_file(DWORD error);
// The failure `error` on `path`: a file not there for a missing file or folder.
Status failure(const std::string& path, DWORD error);
// The file's identity: its volume and its index on it.
bool same_file(HANDLE a, HANDLE b);
// At most kMostPerCall bytes of `size`.
DWORD at_most_per_call(size_t size);
// Writes all of `bytes` at the handle's file position; the error of the write that
// failed, or ERROR_SUCCESS.
DWORD write_all(HANDLE h, std::string_view bytes);

}  // namespace vordale::windows
