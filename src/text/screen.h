// The 80-column DOS screen drawn on a terminal of today: PC attributes become SGR
// sequences, CP437 bytes become their UTF-8 glyphs, and the layer keeps the cursor's
// column itself so a terminal of any width shows the rows an 80-column screen shows.
// This part only composes bytes; the host sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/columns.h"
#include "text/cp437.h"

namespace vordale {

// How the terminal is sent colours.
enum class Colours {
  kNone,     // never an SGR sequence: text and layout stay (NO_COLOR)
  kSixteen,  // the 16 ANSI colours, as the terminal's own palette shows them
  kVga,      // 24-bit values of the VGA palette, the design's exact colours
};

// The SGR sequence of a PC attribute: ESC[0;<fg>;<bg>m, with ";5" for blinking.
// 0x1E gives ESC[0;93;44m; with kVga ESC[0;38;2;255;255;85;48;2;0;0;170m. 0x07,
// DOS's ordinary light grey on black, is the terminal's own colours, ESC[0m, so a
// light theme shows no black patches.
std::string sgr_for_attribute(uint8_t attribute, Colours colours = Colours::kSixteen);

// The question for the cursor's position (DSR), which a terminal answers with
// ESC [ row ; column R on its input.
inline constexpr std::string_view kCursorQuery = "\x1b[6n";

// The row of the first cursor report (ESC [ row ; column R) in `input`, which may
// hold other bytes around it; none when it holds no whole report.
std::optional<int> cursor_report_row(std::string_view input);

class ScreenEncoder {
 public:
  explicit ScreenEncoder(Colours colours, Charset charset = Charset::kUtf8)
      : colours_(colours), charset_(charset) {}

  // The screen cleared, the cursor home, and what it showed kept in the terminal's
  // scrollback: from the last of its `rows` rows, as many LF as it has rows in use
  // scroll the old rows off, then ESC[H. The rows in use are the rows down to the
  // cursor's (`cursor_row`, where the terminal told it), so the empty rows below
  // the prompt push no blank page into the scrollback; else all its rows. Only
  // when the terminal did not say how many rows it has (25 are then taken) is
  // ESC[2J sent after, to clear what LF may have left; a terminal that was told the
  // rows is not sent it, since some (VTE) push a blank screen into the scrollback
  // on ESC[2J. No colour is set for it.
  std::string clrscr(std::optional<int> rows, std::optional<int> cursor_row = {});

  // A console write in the attribute's colours, back to the terminal's own after
  // it. LF moves one row down in the same column (ESC D); CR, bell and backspace
  // act. Every line move is made in the terminal's own colours (a row that
  // scrolls in takes the colour in force), and the colour is set again after it.
  std::string console_write(std::string_view text, uint8_t attribute);

  // Standard output shown on the terminal, already with CR LF line ends. It moves
  // the same cursor as console writes.
  std::string plain_write(std::string_view bytes);

  // The cursor's column, 1 to 80.
  int column() const { return columns_.column(); }

 private:
  // Whose bytes are shown: a console LF keeps the column (ESC D), standard output's
  // LF always follows its CR.
  enum class Stream { kConsole, kStandardOutput };
  // Appends one byte's effect; `sgr` is the colour to show glyphs in ("" for the
  // terminal's own), `in_force` whether it is set on the terminal now.
  void put(std::string& out, uint8_t byte, Stream stream, std::string_view sgr,
           bool& in_force);
  Colours colours_;
  Charset charset_;
  ScreenColumns columns_;
};

}  // namespace vordale
