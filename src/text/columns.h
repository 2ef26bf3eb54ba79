// The cursor of DOS's 80-column text screen: what each byte does to it. Every host
// draws the move its own way (escape sequences, console calls, the BIOS's cursor);
// the column they keep is this one.
#pragma once

#include <cstdint>

namespace vordale {

inline constexpr int kScreenColumns = 80;

// What one byte does on the screen.
enum class CursorMove {
  kReturn,      // CR: back to column 1
  kLineFeed,    // LF: one row down; the column stays
  kBell,        // 0x07: the bell rings, the cursor stays
  kBackspace,   // 0x08: one column left
  kStay,        // 0x08 in column 1: nothing happens
  kGlyph,       // any other byte: its glyph is shown, the cursor one column on
  kGlyphWraps,  // a glyph in column 80: the screen moves on to column 1 of the next row
};

class ScreenColumns {
 public:
  // The cursor in `column`, 1 to 80: column 1 unless told (a host that reads the
  // cursor back from the screen starts where it is).
  explicit ScreenColumns(int column = 1) : column_(column) {}
  // The move `byte` makes from the cursor's column, and the column after it.
  CursorMove put(uint8_t byte);
  // Column 1 again, as after a clear.
  void home() { column_ = 1; }
  // The cursor's column, 1 to 80.
  int column() const { return column_; }

 private:
  int column_ = 1;
};

}  // namespace vordale
