/*
 * Turns DOS screen output into terminal bytes. console_write() and plain_write() feed their text
 * byte by byte to put(), which asks the shared column counter what the byte does and then appends
 * a glyph, a control or a line move. Because both go through the same counter, the order of calls
 * on one ScreenEncoder must be the order in which the terminal gets the results. The colour is
 * carried within a single call, and clrscr() sends the counter home.
 */
#include "text/screen.h"

#include <algorithm>

#include "text/cp437.h"

namespace vordale {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
// The literal is split because a hex escape runs on as far as it can: in one piece, D would be
// read as a further digit of \x1b.
constexpr std::string_view kIndex =
    "\x1b"
    "D";  // one row down, same column, scrolling

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA text mode's 16 colours in PC order, as 0xRRGGBB: brown is 0xAA5500, not
// dark yellow, and the bright ones add 0x55 to every channel.
constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// ";R;G;B" of a VGA colour.
std::string rgb(int colour) {
  // The index must be 0 to 15; sgr_for_attribute() masks it before the call.
  const uint32_t value = kVgaPalette[colour];
  // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on ";" + a temporary.
  std::string text;
  for (const uint32_t part : {value >> 16, (value >> 8) & 0xFF, value & 0xFF}) {
    text += ';';
    text += std::to_string(part);
  }
  return text;
}

}  // namespace

std::string sgr_for_attribute(uint8_t attribute, Colours colours) {
  if (attribute == 0x07) {
    return std::string(kReset);
  }
  std::string s = "\x1b[0;";
  if (colours == Colours::kVga) {
    s += "38;2" + rgb(attribute & 0x0F) + ";48;2" + rgb((attribute >> 4) & 0x07);
  } else {
    // For 0x1E the low three bits are 6, which maps to 3, and the bright bit makes 93; the
    // background 1 maps to 4 and makes 44.
    const int fg = kPcToAnsi[attribute & 0x07] + ((attribute & 0x08) != 0 ? 90 : 30);
    const int bg = kPcToAnsi[(attribute >> 4) & 0x07] + 40;
    s += std::to_string(fg) + ";" + std::to_string(bg);
  }
  if ((attribute & 0x80) != 0) {
    s += ";5";
  }
  s += "m";
  return s;
}

std::optional<int> cursor_report_row(std::string_view input) {
  for (size_t at = input.find("\x1b["); at != std::string_view::npos;
       at = input.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    const auto digits = [&input, &i] {
      int value = 0;
      const size_t start = i;
      // At most five digits are taken, so the value cannot overflow; a sixth digit then fails the
      // test for ';' or 'R'.
      while (i < input.size() && input[i] >= '0' && input[i] <= '9' && i - start < 5) {
        value = value * 10 + (input[i] - '0');
        ++i;
      }
      return i > start ? std::optional<int>(value) : std::nullopt;
    };
    const std::optional<int> row = digits();
    if (!row || i >= input.size() || input[i] != ';') {
      continue;
    }
    ++i;
    if (digits() && i < input.size() && input[i] == 'R' && *row > 0) {
      return row;
    }
  }
  return std::nullopt;
}

std::string ScreenEncoder::clrscr(std::optional<int> rows,
                                  std::optional<int> cursor_row) {
  constexpr int kUntoldRows = 25;
  columns_.home();
  const int last_row = rows.value_or(kUntoldRows);
  // With 40 rows and the cursor told at row 12, 12 LF are sent from row 40; a told row beyond the
  // last is capped.
  const int scrolled = cursor_row ? std::min(*cursor_row, last_row) : last_row;
  std::string out = "\x1b[" + std::to_string(last_row) + ";1H";
  out.append(static_cast<size_t>(scrolled), '\n');
  out += "\x1b[H";
  if (!rows) {
    out += "\x1b[2J";
  }
  return out;
}

std::string ScreenEncoder::console_write(std::string_view text, uint8_t attribute) {
  std::string out;
  const std::string sgr = colours_ != Colours::kNone && attribute != 0x07
                              ? sgr_for_attribute(attribute, colours_)
                              : std::string();
  bool in_force = false;
  for (const char c : text) {
    put(out, static_cast<uint8_t>(c), Stream::kConsole, sgr, in_force);
  }
  if (in_force) {
    out += kReset;
  }
  return out;
}

std::string ScreenEncoder::plain_write(std::string_view bytes) {
  std::string out;
  // Without a colour to set, put() leaves this false, so no reset is due at the end.
  bool in_force = false;
  for (const char c : bytes) {
    put(out, static_cast<uint8_t>(c), Stream::kStandardOutput, {}, in_force);
  }
  return out;
}

void ScreenEncoder::put(std::string& out, uint8_t byte, Stream stream,
                        std::string_view sgr, bool& in_force) {
  const auto end_colour = [&out, &in_force] {
    if (in_force) {
      out += kReset;
      in_force = false;
    }
  };
  // The counter is moved first, since its answer for this byte picks the case; a byte shown
  // without passing here would leave the column behind the terminal's.
  const CursorMove move = columns_.put(byte);
  switch (move) {
    case CursorMove::kReturn:
      end_colour();
      out += '\r';
      return;
    case CursorMove::kLineFeed:
      end_colour();
      out += stream == Stream::kConsole ? kIndex : std::string_view("\n");
      return;
    case CursorMove::kBell:
      out += '\a';
      return;
    case CursorMove::kBackspace:
      out += '\b';
      return;
    case CursorMove::kStay:
      return;
    case CursorMove::kGlyph:
    case CursorMove::kGlyphWraps:
      if (!sgr.empty() && !in_force) {
        out += sgr;
        in_force = true;
      }
      out += cp437_glyph(byte, charset_);
      if (move == CursorMove::kGlyphWraps) {
        // The 80-column screen moves on here, whatever the terminal's width.
        end_colour();
        out += '\r';
        out += kIndex;
      }
      return;
  }
}

}  // namespace vordale
