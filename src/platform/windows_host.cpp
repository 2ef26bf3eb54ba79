// The host on Windows put together: the board's files, the console and standard
// streams, and the clock.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/system_host.h"
#include "platform/windows_console.h"
#include "platform/windows_files.h"

namespace vordale {

namespace {

class WindowsClock final : public Clock {
 public:
  std::string local_time() const override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::array<char, 32> text{};
    const int n = std::snprintf(text.data(), text.size(), "%04u-%02u-%02u %02u:%02u:%02u",
                                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                now.wSecond);
    // A failed snprintf answers a negative count; max turns that into 0 and so an empty string,
    // not a huge size_t.
    return std::string(text.data(), static_cast<size_t>(std::max(n, 0)));
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    // INFINITE would make Sleep never return, so a longer duration is cut to one below it; a
    // negative one, such as -5 ms, becomes 0 and only gives up the time slice.
    Sleep(static_cast<DWORD>(std::clamp<int64_t>(duration.count(), 0, INFINITE - 1)));
  }
};

}  // namespace

struct SystemHost::Parts {
  explicit Parts(std::chrono::milliseconds pipe_reader_wait)
      : files(windows::make_file_system()), streams(pipe_reader_wait) {}
  std::unique_ptr<FileSystem> files;
  NoPrivileges privileges;  // the owner rules have no meaning here
  WindowsClock clock;
  windows::ConsoleStreams streams;
};

SystemHost::SystemHost(std::chrono::milliseconds pipe_reader_wait)
    : parts_(std::make_unique<Parts>(pipe_reader_wait)) {}

// Defined here, where Parts is a complete type: the unique_ptr that owns it needs that to destroy
// it.
SystemHost::~SystemHost() = default;

Privileges& SystemHost::privileges() {
  return parts_->privileges;
}

// What is handed out belongs to parts_, so the Host must not be used after this SystemHost is
// gone.
Host SystemHost::host() {
  return Host{.files = *parts_->files,
              .out = parts_->streams.out(),
              .err = parts_->streams.err(),
              .console = parts_->streams.console(),
              .interrupts = parts_->streams.interrupts(),
              .clock = parts_->clock};
}

}  // namespace vordale
