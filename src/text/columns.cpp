/*
 * Turns each byte into one cursor move and updates the column to match, so a caller that draws the
 * returned moves stays in step with column().
 */
#include "text/columns.h"

namespace vordale {

CursorMove ScreenColumns::put(uint8_t byte) {
  switch (byte) {
    case '\r':
      column_ = 1;
      return CursorMove::kReturn;
    case '\n':
      return CursorMove::kLineFeed;
    case 0x07:
      return CursorMove::kBell;
    case 0x08:
      if (column_ == 1) {
        return CursorMove::kStay;
      }
      --column_;
      return CursorMove::kBackspace;
    default:
      // The wrap comes as column 80 is filled, not with the next glyph.
      if (column_ == kScreenColumns) {
        column_ = 1;
        return CursorMove::kGlyphWraps;
      }
      ++column_;
      return CursorMove::kGlyph;
  }
}

}  // namespace vordale
