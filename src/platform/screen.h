// The 80-column DOS screen drawn on a terminal of today: PC attributes become SGR
// sequences, CP437 bytes become their UTF-8 glyphs, and the layer keeps the cursor's
// column itself so a terminal of any width shows the rows an 80-column screen shows.
// This part only composes bytes; the host sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vordale {

inline constexpr int kScreenColumns = 80;

// The SGR sequence of a PC attribute: ESC[0;<fg>;<bg>m, with ";5" for blinking.
// 0x1E gives ESC[0;93;44m.
std::string sgr_for_attribute(uint8_t attribute);

class ScreenEncoder {
 public:
  // Without colour no SGR sequence is ever sent; text and layout stay.
  explicit ScreenEncoder(bool color) : color_(color) {}

  // ESC[H ESC[2J: the screen cleared, the cursor home.
  std::string clrscr();

  // A console write: the attribute, the text, then back to the terminal's colours.
  // LF moves one row down in the same column (ESC D); CR, bell and backspace act.
  std::string console_write(std::string_view text, uint8_t attribute);

  // Standard output shown on the terminal, already with CR LF line ends. It moves
  // the same cursor as console writes.
  std::string plain_write(std::string_view bytes);

  // The cursor's column, 1 to 80.
  int column() const { return column_; }

 private:
  void put(std::string& out, uint8_t byte, bool console);
  bool color_;
  int column_ = 1;
};

}  // namespace vordale
