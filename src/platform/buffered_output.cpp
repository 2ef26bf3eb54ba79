#include "platform/buffered_output.h"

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
  char* const p = put_dos_text(buffer_.data() + used_, text);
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
