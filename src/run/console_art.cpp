#include "run/console_art.h"

#include "text/frame.h"

namespace vordale {

namespace {

constexpr std::string_view kMargin = "   ";
constexpr std::string_view kEdge = "  ";

std::string border(char left, char right, std::string_view tail) {
  std::string row = " ";
  row.append(frame_rule(left, right));
  row.append(tail);
  return row;
}

void put(Console& console, uint8_t attribute, std::string_view text) {
  console.textattr(attribute);
  console.cprintf(text);
}

}  // namespace

void draw_console_banner(Console& console, std::string_view padded_version) {
  put(console, kNormalColor, kMargin);
  put(console, kYellowBlue, border(kBoxTopLeft, kBoxTopRight, " \r\n"));
  put(console, kNormalColor, kMargin);
  put(console, kYellowBlue, " \xba");
  put(console, kWhiteBlue, " VORDALE Version " + std::string(padded_version));
  put(console, kMagentaBlue, "        By Quendrasolix");
  put(console, kYellowBlue, " \xba \r\n");
  put(console, kNormalColor, kMargin);
  put(console, kYellowBlue, border(kBoxBottomLeft, kBoxBottomRight, " \r\n\r\n"));
  console.textattr(kNormalColor);
}

void draw_console_footer(Console& console, int outlines,
                         const std::array<std::string, 3>& padded_lines) {
  // The upper bound also keeps the loop below within the three entries of padded_lines.
  if (outlines < 1 || outlines > 3) {
    return;
  }
  put(console, kNormalColor, "\r\n   ");
  put(console, kYellowBlue, border(kBoxTopLeft, kBoxTopRight, " "));
  put(console, kNormalColor, kEdge);
  for (int k = 0; k < outlines; ++k) {
    // The row adds up to 80 columns: 3 of margin, 3 for the left side, 69 of text, 3 for the right
    // side and 2 of edge. It has no line end of its own, so a text of another width would shift
    // every row after it.
    put(console, kNormalColor, kMargin);
    put(console, kYellowBlue, " \xba ");
    put(console, kWhiteBlue, padded_lines[static_cast<size_t>(k)]);
    put(console, kYellowBlue, " \xba ");
    put(console, kNormalColor, kEdge);
  }
  put(console, kNormalColor, kMargin);
  put(console, kYellowBlue, border(kBoxBottomLeft, kBoxBottomRight, " "));
  put(console, kNormalColor, "  \r\n");
}

}  // namespace vordale
