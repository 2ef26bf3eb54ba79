// DOS text as the board's files hold it. Reading: CR bytes are dropped wherever they
// stand, LF ends a line, Ctrl-Z (0x1A) ends the file, and a NUL ends a line's text.
// Writing: every LF goes out as CR LF and nothing is added.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Gathers a DOS text from the chunks a file is read in, and says when no more of
// the file is needed: after its Ctrl-Z, or after the end of its first `max_lines`
// lines when that is set. A file is so never read further than it is used.
class DosTextGatherer {
 public:
  explicit DosTextGatherer(std::optional<size_t> max_lines) : max_lines_(max_lines) {}

  // Takes the next chunk read; false once nothing more of the file is needed.
  bool take(std::string_view chunk);

  // The text gathered, up to its Ctrl-Z.
  std::string& text() { return text_; }

 private:
  std::optional<size_t> max_lines_;
  size_t lines_ = 0;
  std::string text_;
};

// Appends `text` to `out` with every LF written as CR LF.
void append_dos_text(std::string& out, std::string_view text);

}  // namespace vordale
