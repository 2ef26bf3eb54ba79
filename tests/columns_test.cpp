#include "text/columns.h"

#include <string>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// The column after each of a row of bytes, as DOS's screen moves its cursor.
TEST(ScreenColumns, MovesAsTheDosScreenDoes) {
  struct Case {
    std::string bytes;
    int column;
    CursorMove last;
  } cases[] = {
      {"", 1, CursorMove::kStay},                          // nothing put yet
      {"abc", 4, CursorMove::kGlyph},                      // a glyph a column
      {"abc\r", 1, CursorMove::kReturn},                   // CR goes home
      {"abc\n", 4, CursorMove::kLineFeed},                 // LF keeps the column
      {"ab\b", 2, CursorMove::kBackspace},                 // one back
      {"\b", 1, CursorMove::kStay},                        // never before column 1
      {"a\a", 2, CursorMove::kBell},                       // the bell moves nothing
      {std::string(79, 'x'), 80, CursorMove::kGlyph},      // column 80 is reached
      {std::string(80, 'x'), 1, CursorMove::kGlyphWraps},  // and moves on after it
      {std::string(81, 'x'), 2, CursorMove::kGlyph},
  };
  for (const Case& c : cases) {
    ScreenColumns columns;
    CursorMove last = CursorMove::kStay;
    for (const char b : c.bytes) {
      last = columns.put(static_cast<uint8_t>(b));
    }
    EXPECT_EQ(c.column, columns.column()) << c.bytes.size() << " bytes";
    EXPECT_EQ(c.last, last) << c.bytes.size() << " bytes";
  }
}

// A cursor read back from the screen starts where it stands.
TEST(ScreenColumns, StartsInTheColumnItIsGiven) {
  ScreenColumns at_80(80);
  EXPECT_EQ(CursorMove::kGlyphWraps, at_80.put('x'));
  EXPECT_EQ(1, at_80.column());
  ScreenColumns at_40(40);
  EXPECT_EQ(CursorMove::kBackspace, at_40.put('\b'));
  EXPECT_EQ(39, at_40.column());
}

}  // namespace
}  // namespace vordale
