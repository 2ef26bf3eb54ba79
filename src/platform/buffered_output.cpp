#include "platform/buffered_output.h"

#include <cstring>

#include "text/dos_text.h"

namespace vordale {

namespace {
// A DOS text line may add its CRs past the mark before it is sent.
constexpr size_t kRoom = kStdoutBuffer + 1024;
}  // namespace

BufferedDosText::BufferedDosText(ByteSink& sink) : sink_(sink) {
  // The buffer is its whole room from the start; the first used_ bytes are the
  // text gathered, so a line is copied in place with no growth to check.
  buffer_.resize(kRoom);
}

void BufferedDosText::write(std::string_view text) {
  if (failed()) {
    return;
  }
  // At most every byte an LF written as two.
  const size_t most = 2 * text.size();
  if (used_ + most > buffer_.size()) {
    send();
    if (failed()) {
      return;
    }
    if (most > buffer_.size()) {
      // Longer than the whole buffer: gathered in pieces that fit, so the room
      // stays what it is.
      constexpr size_t kPiece = kStdoutBuffer / 2;
      for (size_t at = 0; at < text.size() && !failed(); at += kPiece) {
        write(text.substr(at, kPiece));
      }
      return;
    }
  }
  char* p = buffer_.data() + used_;
  if (!text.empty()) {
    const auto* lf =
        static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    if (lf == nullptr || lf == &text.back()) {
      // No line end, or only the last byte, as with every line the run writes.
      const size_t before = lf == nullptr ? text.size() : text.size() - 1;
      std::memcpy(p, text.data(), before);
      p += before;
      if (lf != nullptr) {
        *p++ = '\r';
        *p++ = '\n';
      }
    } else {
      for (const char c : text) {
        if (c == '\n') {
          *p++ = '\r';
        }
        *p++ = c;
      }
    }
  }
  used_ = static_cast<size_t>(p - buffer_.data());
  if (used_ >= kStdoutBuffer) {
    send();
  }
}

Status BufferedDosText::flush() {
  send();
  return failure_;
}

void BufferedDosText::send() {
  if (used_ != 0 && !failed()) {
    failure_ = sink_.send(std::string_view(buffer_.data(), used_));
  }
  used_ = 0;
}

}  // namespace vordale
