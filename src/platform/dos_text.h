// DOS text as the board's files hold it. Reading: CR bytes are dropped wherever they
// stand, LF ends a line, Ctrl-Z (0x1A) ends the file, and a NUL ends a line's text.
// Writing: every LF goes out as CR LF and nothing is added.
#pragma once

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

// Appends `text` to `out` with every LF written as CR LF.
void append_dos_text(std::string& out, std::string_view text);

}  // namespace vordale
