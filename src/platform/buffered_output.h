// Standard output redirected to a file or a pipe, the same on the POSIX and the
// Windows host: the text with every LF written as CR LF, gathered in a 64 KiB buffer
// and handed to the host a buffer at a time. The first failure is kept; what comes
// after it is dropped. (The DOS host writes its standard output itself.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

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
