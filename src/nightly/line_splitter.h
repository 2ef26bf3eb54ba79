// A program's output handed on line by line as it comes (without the line's CR LF
// or LF), through a buffer of bounded size: a line longer than kMaxLine is handed
// on in pieces. The hosts feed it what they read from the program's pipe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vordale::nightly {

class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 65536;

  explicit LineSplitter(const std::function<void(std::string_view)>& line)
      : line_(line) {}

  void take(std::string_view bytes) {
    pending_.append(bytes);
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', start)) {
      std::string_view text(pending_.data() + start, end - start);
      if (text.ends_with('\r')) {
        text.remove_suffix(1);
      }
      line_(text);
      start = end + 1;
    }
    pending_.erase(0, start);
    if (pending_.size() > kMaxLine) {
      line_(pending_);
      pending_.clear();
    }
  }

  // What is left after the last line end.
  void finish() {
    if (!pending_.empty()) {
      line_(pending_);
      pending_.clear();
    }
  }

 private:
  const std::function<void(std::string_view)>& line_;
  std::string pending_;
};

}  // namespace vordale::nightly
