#include "run/diagnostics.h"

#include <cstdint>

namespace vordale {

namespace {

// Standard error is ASCII: every other byte, raw or part of a UTF-8 character (so no
// C1 control can pass, encoded or not), and the escape's own backslash, as \xNN.
void append_safe(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '\\') {
      out.append("\\x");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string diagnostic_line(std::string_view what, std::string_view reason) {
  std::string line = "vordale: ";
  append_safe(line, what);
  line.append(": ");
  append_safe(line, reason);
  return line;
}

std::string ascii_text(std::string_view text) {
  std::string line;
  append_safe(line, text);
  return line;
}

void report(ErrorOutput& err, const Status& failure) {
  if (!failure.ok()) {
    err.line(diagnostic_line(failure.what(), failure.reason()));
  }
}

void report(ErrorOutput& err, std::string_view what, std::string_view reason) {
  err.line(diagnostic_line(what, reason));
}

}  // namespace vordale
