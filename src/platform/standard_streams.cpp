#include "platform/standard_streams.h"

#include <string>

#include "text/dos_text.h"

namespace vordale {

Status write_all_to(PipeDevice& device, std::string_view bytes) {
  size_t offer = bytes.size();
  while (!bytes.empty()) {
    const Result<size_t> took = device.write(bytes.substr(0, offer));
    if (!took.ok()) {
      return took.status();
    }
    if (*took > 0) {
      bytes.remove_prefix(*took);
      offer = bytes.size();
    } else if (offer > 1) {
      offer /= 2;
    } else if (Status room = device.await_room(); !room.ok()) {
      return room;
    }
  }
  return Status::done();
}

StandardOutput::StandardOutput(StreamDevice& device, PipeDevice* pipe, StdoutMode mode,
                               std::chrono::milliseconds reader_wait)
    : device_(device), mode_(mode) {
  if constexpr (budget::kStdoutGathered) {
    if (pipe != nullptr && (mode == StdoutMode::kFile || mode == StdoutMode::kPipe)) {
      gathered_ = std::make_unique<Gathered>(*pipe, reader_wait);
    }
  }
}

// What is written through needs no flush.
StandardOutput::~StandardOutput() {
  if (Gathered* gather = gathered()) {
    [[maybe_unused]] const Status ignored = gather->text.flush();
  }
}

void StandardOutput::write(std::string_view text) {
  if (mode_ == StdoutMode::kDiscarded) {
    return;
  }
  if (!text.empty()) {
    at_line_start_ = text.back() == '\n';
  }
  if (Gathered* gather = gathered()) {
    gather->text.write(text);
    gather->written_since_console = true;
    return;
  }
  if (!through_failure_.ok()) {
    return;
  }
  std::string bytes;
  append_dos_text(bytes, text);
  through_failure_ = device_.write_through(bytes);
}

void StandardOutput::write_line(std::string_view text) {
  if constexpr (budget::kQuickPaths) {
    if (Gathered* gather = gathered()) {
      at_line_start_ = true;
      gather->written_since_console = true;
      gather->text.write_line(text);
      return;
    }
  }
  write(text);
}

Status StandardOutput::flush() {
  Gathered* gather = gathered();
  return gather != nullptr ? gather->text.flush() : through_failure_;
}

void StandardOutput::before_console() {
  Gathered* gather = gathered();
  if (gather == nullptr) {
    return;
  }
  [[maybe_unused]] const Status ignored = gather->text.flush();
  const bool fresh = gather->written_since_console;
  gather->written_since_console = false;
  if (mode_ == StdoutMode::kPipe) {
    wait_for_reader(*gather, fresh);
  }
}

// The pipe is looked at every few milliseconds until its reader has taken every
// byte. When lines were handed on since the last console call, the reader then gets
// one look more to write them on (tee shows what it read a moment after reading
// it). A reader that does not keep up (`| less` on a full screen) costs the run at
// most the wait in all, and is then no longer waited for. A look counts at least
// its own length, so a clock that tells too little never makes the wait endless.
void StandardOutput::wait_for_reader(Gathered& gathered, bool fresh) {
  constexpr auto kLook = std::chrono::milliseconds(2);
  bool taken = false;
  while (gathered.reader_wait_left > std::chrono::nanoseconds::zero()) {
    const std::optional<size_t> unread = gathered.pipe.unread();
    if (!unread) {
      return;
    }
    if (*unread == 0) {
      if (taken || !fresh) {
        return;
      }
      taken = true;
    }
    const std::chrono::nanoseconds took = gathered.pipe.pause(kLook);
    gathered.reader_wait_left -= took > kLook ? took : std::chrono::nanoseconds(kLook);
  }
}

void StandardError::line(std::string_view text) {
  const bool open_line = !out_.at_line_start();
  if (open_line && meets_ == ErrorMeets::kOneFile) {
    out_.write("\n");
  }
  out_.before_console();
  const bool on_screen = open_line && meets_ == ErrorMeets::kOnScreen && out_.piped();
  std::string bytes(on_screen ? "\r\n" : "");
  bytes.append(text);
  bytes.append(end_ == ErrorLineEnd::kCrLf ? "\r\n" : "\n");
  device_.write_error(bytes);
}

}  // namespace vordale
