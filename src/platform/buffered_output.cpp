#include "platform/buffered_output.h"

#include "text/dos_text.h"

namespace vordale {

BufferedDosText::BufferedDosText(ByteSink& sink) : sink_(sink) {
  // A DOS text line may add its CRs past the mark before it is sent.
  buffer_.reserve(kStdoutBuffer + 1024);
}

void BufferedDosText::write(std::string_view text) {
  if (failed()) {
    return;
  }
  append_dos_text(buffer_, text);
  if (buffer_.size() >= kStdoutBuffer) {
    send();
  }
}

Status BufferedDosText::flush() {
  send();
  return failure_;
}

void BufferedDosText::send() {
  if (!buffer_.empty() && !failed()) {
    failure_ = sink_.send(buffer_);
  }
  buffer_.clear();
}

}  // namespace vordale
