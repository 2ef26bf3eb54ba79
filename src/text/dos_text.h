// DOS text as the board's files hold it. Reading: CR bytes are dropped wherever they
// stand, LF ends a line, Ctrl-Z (0x1A) ends the file, and a NUL ends a line's text.
// Writing: every LF goes out as CR LF and nothing is added.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vordale {

// Reads the lines of a DOS text one after another. A line is everything up to its
// LF, however long.
class DosLineReader {
 public:
  explicit DosLineReader(std::string_view bytes);

  // Puts the next line, without its LF, into `line`. Returns false, with `line`
  // empty, when no character was left in the file.
  bool read_line(std::string& line);

 private:
  std::string_view rest_;
};

// Splits a DOS text that arrives in chunks (as a file is read) into its lines, as
// DosLineReader does, keeping of each line at most `keep` characters: a line of any
// length costs no more memory than that, and the text is read no further than its
// Ctrl-Z or the last line that is needed.
class DosLineSplitter {
 public:
  // Called with each line's text as kept, and whether the line held more characters
  // than were kept. Returns false when no more lines are needed.
  using Sink = std::function<bool(std::string_view text, bool longer)>;

  DosLineSplitter(size_t keep, Sink sink) : keep_(keep), sink_(std::move(sink)) {}

  // Takes the next chunk of the file; false once nothing more of it is needed.
  bool take(std::string_view chunk);

  // The end of the file: a last line without its LF is a line when it holds any
  // character but CR.
  void finish();

 private:
  void end_line();
  size_t keep_;
  Sink sink_;
  std::string text_;
  bool longer_ = false;
  bool ended_ = false;    // a NUL ended the line's text
  bool pending_ = false;  // a character of a line not yet ended was seen
  bool done_ = false;     // nothing more is needed
};

// Appends `text` to `out` with every LF written as CR LF.
void append_dos_text(std::string& out, std::string_view text);

// Writes `text` at `out` with every LF as CR LF (`out` has room for twice its
// bytes); its end. The bytes before the first LF, most texts' all, are copied whole.
inline char* put_dos_text(char* out, std::string_view text) {
  if (text.empty()) {
    return out;
  }
  const auto* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  const size_t plain =
      lf == nullptr ? text.size() : static_cast<size_t>(lf - text.data());
  std::memcpy(out, text.data(), plain);
  out += plain;
  for (const char c : text.substr(plain)) {
    if (c == '\n') {
      *out++ = '\r';
    }
    *out++ = c;
  }
  return out;
}

// The lengths of line that put_short_dos_line() takes: a result line's.
inline constexpr size_t kShortLineLeast = 32;
inline constexpr size_t kShortLineMost = 128;

// Writes `line`, which holds no LF and is kShortLineLeast to kShortLineMost bytes
// long, and then CR LF at `out` (which has room for them); their end. The line is
// copied as two overlapping pieces of a fixed size, which takes no call.
inline char* put_short_dos_line(char* out, std::string_view line) {
  const char* const from = line.data();
  const size_t size = line.size();
  if (size <= 64) {
    std::memcpy(out, from, 32);
    std::memcpy(out + size - 32, from + size - 32, 32);
  } else {
    std::memcpy(out, from, 64);
    std::memcpy(out + size - 64, from + size - 64, 64);
  }
  out[size] = '\r';
  out[size + 1] = '\n';
  return out + size + 2;
}

// True when put_short_dos_line() takes a line of `size` bytes.
constexpr bool short_line(size_t size) {
  return size - kShortLineLeast <= kShortLineMost - kShortLineLeast;
}

}  // namespace vordale
