#include "text/screen.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/cp437.h"

namespace vordale {
namespace {

TEST(SgrForAttribute, MapsPcColoursToAnsi) {
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0x1E, "\x1b[0;93;44m"},                             // yellow on blue
      {0x1F, "\x1b[0;97;44m"},                             // bright white on blue
      {0x1D, "\x1b[0;95;44m"},                             // light magenta on blue
      {0x07, "\x1b[0m"},                                   // DOS text: the terminal's own
      {0x00, "\x1b[0;30;40m"},   {0x01, "\x1b[0;34;40m"},  // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},                             // PC red is ANSI 1
      {0x06, "\x1b[0;33;40m"},                             // PC brown is ANSI yellow
      {0x63, "\x1b[0;36;43m"},                             // cyan on brown
      {0x8C, "\x1b[0;91;40;5m"},                           // blinking light red
      {0xFF, "\x1b[0;97;47;5m"},
  };
  for (const auto& [attribute, sgr] : cases) {
    EXPECT_EQ(sgr, sgr_for_attribute(attribute)) << int{attribute};
  }
}

// Where the terminal shows 24-bit colours, the attribute is sent as the VGA
// palette's values, so the screen has the design's contrast on any palette.
TEST(SgrForAttribute, VgaColoursAsTwentyFourBitValues) {
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      // the banner's frame: yellow on blue
      {0x1E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
      // the credit: light magenta on blue
      {0x1D, "\x1b[0;38;2;255;85;255;48;2;0;0;170m"},
      {0x1F, "\x1b[0;38;2;255;255;255;48;2;0;0;170m"},  // white on blue
      {0x07, "\x1b[0m"},  // DOS text is still the terminal's own colours
      {0x06, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},        // brown, not dark yellow
      {0x08, "\x1b[0;38;2;85;85;85;48;2;0;0;0m"},        // dark grey
      {0x70, "\x1b[0;38;2;0;0;0;48;2;170;170;170m"},     // black on light grey
      {0x4A, "\x1b[0;38;2;85;255;85;48;2;170;0;0m"},     // light green on red
      {0x9B, "\x1b[0;38;2;85;255;255;48;2;0;0;170;5m"},  // blinking light cyan
      {0xE3, "\x1b[0;38;2;0;170;170;48;2;170;85;0;5m"},  // bit 7 blinks, bg stays 0-7
  };
  for (const auto& [attribute, sgr] : cases) {
    EXPECT_EQ(sgr, sgr_for_attribute(attribute, Colours::kVga)) << int{attribute};
  }
  ScreenEncoder screen(Colours::kVga);
  EXPECT_EQ(
      "\x1b[0;38;2;255;255;85;48;2;0;0;170mab\x1b[0m\x1b"
      "D\x1b[0;38;2;255;255;85;48;2;0;0;170mc\x1b[0m",
      screen.console_write("ab\nc", 0x1E));
  EXPECT_EQ("   ", screen.console_write("   ", 0x07));
}

// The clear scrolls off the rows down to the cursor's where the terminal told it,
// never more than the screen has; the whole screen where it did not.
TEST(ScreenEncoder, TheClearScrollsTheRowsInUse) {
  ScreenEncoder screen(Colours::kSixteen);
  EXPECT_EQ("\x1b[40;1H\n\n\x1b[H", screen.clrscr(40, 2));
  EXPECT_EQ("\x1b[40;1H\n\x1b[H", screen.clrscr(40, 1));
  EXPECT_EQ("\x1b[40;1H" + std::string(40, '\n') + "\x1b[H", screen.clrscr(40, 40));
  EXPECT_EQ("\x1b[40;1H" + std::string(40, '\n') + "\x1b[H", screen.clrscr(40, 99));
  EXPECT_EQ("\x1b[40;1H" + std::string(40, '\n') + "\x1b[H", screen.clrscr(40));
}

// The terminal's answer to ESC[6n, among whatever else stood on its input.
TEST(CursorReportRow, FindsTheRowOfAWholeReport) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"\x1b[5;1R", 5},
      {"\x1b[24;80R", 24},
      {"ab\x1b[12;3Rcd", 12},         // keys typed around it
      {"\x1b[A\x1b[7;1R", 7},         // an arrow key before it
      {"\x1b[5;1", std::nullopt},     // not whole yet
      {"\x1b[5R", std::nullopt},      // no column
      {"\x1b[;1R", std::nullopt},     // no row
      {"\x1b[0;1R", std::nullopt},    // rows count from 1
      {"\x1b[1;2;3R", std::nullopt},  // not a cursor report
      {"", std::nullopt},
  };
  for (const auto& [input, row] : cases) {
    EXPECT_EQ(row, cursor_report_row(input)) << input.substr(1);
  }
}

TEST(ScreenEncoder, ConsoleWrites) {
  ScreenEncoder screen(Colours::kSixteen);
  // The old rows scroll off into the scrollback before the clear; no colour is set.
  // ESC[2J only when the terminal did not tell its rows (25 are then scrolled).
  EXPECT_EQ("\x1b[25;1H" + std::string(25, '\n') + "\x1b[H", screen.clrscr(25));
  EXPECT_EQ("\x1b[3;1H\n\n\n\x1b[H", screen.clrscr(3));
  EXPECT_EQ("\x1b[25;1H" + std::string(25, '\n') + "\x1b[H\x1b[2J",
            screen.clrscr(std::nullopt));
  // Text in its colour, then back to the terminal's; LF keeps the column and is
  // made in the terminal's colours, the colour set again after it.
  EXPECT_EQ(
      "\x1b[0;93;44mab\x1b[0m\x1b"
      "D\x1b[0;93;44mc\x1b[0m",
      screen.console_write("ab\nc", 0x1E));
  EXPECT_EQ(4, screen.column());
  // A line end at the end of a coloured write: the colour ends before the move.
  EXPECT_EQ(
      "\x1b[0;93;44m \x1b[0m\r\x1b"
      "D",
      screen.console_write(" \r\n", 0x1E));
  // DOS's grey on black is the terminal's own colours: no SGR at all.
  EXPECT_EQ("   ", screen.console_write("   ", 0x07));
  // CR goes to column 1; a backspace there stays; the bell rings in place.
  EXPECT_EQ("\r\a", screen.console_write("\r\x08\x07", 0x07));
  EXPECT_EQ(1, screen.column());
  EXPECT_EQ("\x1b[0;97;44mx\b\x1b[0m", screen.console_write("x\x08", 0x1F));
  EXPECT_EQ(1, screen.column());
  // A "%" is text, never a format.
  EXPECT_EQ("100%s", screen.console_write("100%s", 0x07));
}

TEST(ScreenEncoder, GlyphsOfEveryRange) {
  ScreenEncoder screen(Colours::kNone);  // no SGR at all without colour
  EXPECT_EQ("☺▲←A~⌂ÇÉ╔═╗║█αÿ\u00a0",
            screen.console_write("\x01\x1e\x1b"
                                 "A~\x7f\x80\x90\xc9\xcd\xbb\xba\xdb\xe0\x98\xff",
                                 0x1E));
  // Standard output on the terminal: an ESC in a name is a glyph, never a sequence.
  EXPECT_EQ("ESC←[2J\r\n", screen.plain_write("ESC\x1b[2J\r\n"));
  EXPECT_EQ(1, screen.column());
}

TEST(ScreenEncoder, KeepsTheEightyColumnScreenOnAnyWidth) {
  ScreenEncoder screen(Colours::kNone);
  // After column 80 the layer moves to column 1 of the next row itself.
  const std::string row(80, '=');
  EXPECT_EQ(row +
                "\r\x1b"
                "Dx",
            screen.console_write(row + "x", 0x07));
  // Its own wrap is a line move too: made in the terminal's colours.
  ScreenEncoder coloured(Colours::kSixteen);
  EXPECT_EQ("\x1b[0;93;44m" + row + "\x1b[0m\r\x1b" + "D\x1b[0;93;44mx\x1b[0m",
            coloured.console_write(row + "x", 0x1E));
  EXPECT_EQ(2, screen.column());
  // Standard output shares the cursor: 79 more characters end the row.
  EXPECT_EQ(std::string(79, 'y') +
                "\r\x1b"
                "D",
            screen.plain_write(std::string(79, 'y')));
  EXPECT_EQ(1, screen.column());
}

TEST(Cp437, EveryByteHasOneGlyph) {
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = cp437_glyph(static_cast<uint8_t>(b));
    EXPECT_FALSE(glyph.empty()) << b;
    if (b == 0) {
      EXPECT_EQ(" ", glyph);  // a NUL never reaches the screen; it would show blank
    } else if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(std::string(1, static_cast<char>(b)), glyph);
    } else {
      EXPECT_GE(static_cast<uint8_t>(glyph[0]), 0x80) << b;  // never a control byte
    }
  }
  EXPECT_EQ("▲│└\a\b\r\n○←", glyph_rule("\x1e\xb3\xc0\a\b\r\n\t\x1b"));
}

// Where the locale is not UTF-8, bytes 0x80-0x9F are C1 controls a terminal obeys
// (0x9A asks it to identify itself): only ASCII stand-ins ever leave the layer.
TEST(Cp437, AsciiStandInsNeverSendAControl) {
  const struct {
    uint8_t byte;
    char shown;
  } cases[] = {
      {'A', 'A'},  {'~', '~'},  {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='},
      {0xC9, '+'}, {0xBB, '+'}, {0xC8, '+'}, {0xBC, '+'}, {0xC5, '+'}, {0xCE, '+'},
      {0xDA, '+'}, {0xB4, '+'}, {0xB0, '#'}, {0xB2, '#'}, {0xDB, '#'}, {0xDF, '#'},
      {0x9A, '?'}, {0x81, '?'}, {0x1B, '?'}, {0x00, '?'}, {0x7F, '?'}, {0xE0, '?'},
      {0x1E, '?'}, {0xFF, '?'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(1, c.shown), cp437_glyph(c.byte, Charset::kAscii))
        << int{c.byte};
  }
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every.push_back(static_cast<char>(b));
  }
  for (const char c : glyph_rule(every, Charset::kAscii)) {
    const auto b = static_cast<uint8_t>(c);
    EXPECT_TRUE((b >= 0x20 && b < 0x7F) || keeps_control_meaning(b)) << int{b};
  }
  ScreenEncoder screen(Colours::kNone, Charset::kAscii);
  EXPECT_EQ("+==+|", screen.console_write("\xc9\xcd\xcd\xbb\xba", 0x1E));
}

}  // namespace
}  // namespace vordale
