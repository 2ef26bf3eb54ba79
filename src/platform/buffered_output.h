// Standard output redirected to a file or a pipe, the same on the POSIX and the
// Windows host: the text with every LF written as CR LF, gathered in a 64 KiB buffer
// and handed to the host a buffer at a time. The first failure is kept; what comes
// after it is dropped. (The DOS host writes its standard output itself.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "text/dos_text.h"

namespace vordale {

// How much standard output is gathered before it is handed to the host.
inline constexpr size_t kStdoutBuffer = size_t{64} << 10;

// Where the gathered bytes go: the host's write of all of them.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status send(std::string_view bytes) = 0;
};

class BufferedDosText {
 public:
  explicit BufferedDosText(ByteSink& sink);
  // Adds `text`, as DOS text; hands the buffer on once it holds kStdoutBuffer bytes.
  void write(std::string_view text);
  // Adds `text`, one line that ends in its only LF: the same as write(text), with
  // no LF to look for.
  void write_line(std::string_view text) {
    const size_t size = text.size();
    if (size == 0 || used_ + size + 1 > buffer_.size() || failed()) {
      write(text);
      return;
    }
    used_ += size + 1;
    put_dos_line(buffer_.data() + used_ - size - 1, text.substr(0, size - 1));
    if (used_ >= kStdoutBuffer) {
      send();
    }
  }
  // Hands on everything gathered; the first failure of any send, once there was one.
  Status flush();
  // True once a send has failed.
  bool failed() const { return !failure_.ok(); }

 private:
  void send();
  ByteSink& sink_;
  std::string buffer_;
  size_t used_ = 0;
  Status failure_;
};

}  // namespace vordale
