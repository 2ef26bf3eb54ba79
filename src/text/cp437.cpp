/*
 * Maps bytes to what a terminal can show through two 256-entry tables, one of UTF-8 glyphs and one
 * of ASCII characters worked out at compile time. cp437_glyph picks the table by charset, and
 * glyph_rule runs a whole text through it, letting only the bytes named by keeps_control_meaning
 * pass unchanged. The returned views point into the static tables, so they stay valid for the
 * whole run.
 */
#include "text/cp437.h"

#include <array>

namespace vordale {

namespace {

// The byte is the index, so order and count both matter: a left-out entry would shift the ones
// after it and leave an empty view at the end. Glyphs differ in length, from one byte for "A" to
// three for "█". The last entry is written as an escape because a no-break space looks like a
// plain one.
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻",  "♥", "♦",  "♣", "♠", "•",       // 0x00
    "◘", "○", "◙",  "♂", "♀",  "♪", "♫", "☼",       // 0x08
    "►", "◄", "↕",  "‼", "¶",  "§", "▬", "↨",       // 0x10
    "↑", "↓", "→",  "←", "∟",  "↔", "▲", "▼",       // 0x18
    " ", "!", "\"", "#", "$",  "%", "&", "'",       // 0x20
    "(", ")", "*",  "+", ",",  "-", ".", "/",       // 0x28
    "0", "1", "2",  "3", "4",  "5", "6", "7",       // 0x30
    "8", "9", ":",  ";", "<",  "=", ">", "?",       // 0x38
    "@", "A", "B",  "C", "D",  "E", "F", "G",       // 0x40
    "H", "I", "J",  "K", "L",  "M", "N", "O",       // 0x48
    "P", "Q", "R",  "S", "T",  "U", "V", "W",       // 0x50
    "X", "Y", "Z",  "[", "\\", "]", "^", "_",       // 0x58
    "`", "a", "b",  "c", "d",  "e", "f", "g",       // 0x60
    "h", "i", "j",  "k", "l",  "m", "n", "o",       // 0x68
    "p", "q", "r",  "s", "t",  "u", "v", "w",       // 0x70
    "x", "y", "z",  "{", "|",  "}", "~", "⌂",       // 0x78
    "Ç", "ü", "é",  "â", "ä",  "à", "å", "ç",       // 0x80
    "ê", "ë", "è",  "ï", "î",  "ì", "Ä", "Å",       // 0x88
    "É", "æ", "Æ",  "ô", "ö",  "ò", "û", "ù",       // 0x90
    "ÿ", "Ö", "Ü",  "¢", "£",  "¥", "₧", "ƒ",       // 0x98
    "á", "í", "ó",  "ú", "ñ",  "Ñ", "ª", "º",       // 0xA0
    "¿", "⌐", "¬",  "½", "¼",  "¡", "«", "»",       // 0xA8
    "░", "▒", "▓",  "│", "┤",  "╡", "╢", "╖",       // 0xB0
    "╕", "╣", "║",  "╗", "╝",  "╜", "╛", "┐",       // 0xB8
    "└", "┴", "┬",  "├", "─",  "┼", "╞", "╟",       // 0xC0
    "╚", "╔", "╩",  "╦", "╠",  "═", "╬", "╧",       // 0xC8
    "╨", "╤", "╥",  "╙", "╘",  "╒", "╓", "╫",       // 0xD0
    "╪", "┘", "┌",  "█", "▄",  "▌", "▐", "▀",       // 0xD8
    "α", "ß", "Γ",  "π", "Σ",  "σ", "µ", "τ",       // 0xE0
    "Φ", "Θ", "Ω",  "δ", "∞",  "φ", "ε", "∩",       // 0xE8
    "≡", "±", "≥",  "≤", "⌠",  "⌡", "÷", "≈",       // 0xF0
    "°", "∙", "·",  "√", "ⁿ",  "²", "■", "\u00a0",  // 0xF8
};

std::string_view ascii_glyph(uint8_t byte) {
  static constexpr std::array<char, 256> kAscii = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      char c = '?';
      if (b >= 0x20 && b <= 0x7E) {
        c = static_cast<char>(b);
      } else if (b == 0xB3 || b == 0xBA) {
        c = '|';
      } else if (b == 0xC4) {
        c = '-';
      } else if (b == 0xCD) {
        c = '=';
      } else if ((b >= 0xB4 && b <= 0xB9) || (b >= 0xBB && b <= 0xC3) ||
                 (b >= 0xC5 && b <= 0xCC) || (b >= 0xCE && b <= 0xDA)) {
        c = '+';
      } else if ((b >= 0xB0 && b <= 0xB2) || (b >= 0xDB && b <= 0xDF)) {
        c = '#';
      }
      t[static_cast<size_t>(b)] = c;
    }
    return t;
  }();
  // The view must point into the static table: one made from a local character would dangle after
  // the return.
  return std::string_view(&kAscii[byte], 1);
}

}  // namespace

std::string_view cp437_glyph(uint8_t byte) {
  return kGlyphs[byte];
}

std::string_view cp437_glyph(uint8_t byte, Charset charset) {
  return charset == Charset::kUtf8 ? kGlyphs[byte] : ascii_glyph(byte);
}

bool keeps_control_meaning(uint8_t byte) {
  return byte == 0x07 || byte == 0x08 || byte == '\n' || byte == '\r';
}

std::string glyph_rule(std::string_view bytes, Charset charset) {
  std::string out;
  // A lower bound only: each byte gives at least one byte, and a UTF-8 glyph can take three, so
  // the string may still grow.
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (keeps_control_meaning(byte)) {
      out.push_back(c);
    } else {
      out.append(cp437_glyph(byte, charset));
    }
  }
  return out;
}

}  // namespace vordale
