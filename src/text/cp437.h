// Code page 437 as a terminal of today shows it: every byte as its glyph in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vordale {

// The terminal's character set, as the locale's codeset gives it.
enum class Charset {
  kUtf8,   // every CP437 glyph as its UTF-8 character
  kAscii,  // any other codeset: bytes 0x80-0x9F would be C1 controls there
};

// The glyph of a CP437 byte, UTF-8 encoded. 0x01-0x1F are the DOS symbols
// (smileys, arrows), 0x7F is the house, 0x00 shows as a space.
std::string_view cp437_glyph(uint8_t byte);

// The glyph in `charset`. In ASCII: 0x20-0x7E as themselves, the vertical lines as
// "|", the single horizontal line as "-", the double one as "=", every other box
// corner, tee or cross as "+", shades and blocks as "#", anything else as "?".
std::string_view cp437_glyph(uint8_t byte, Charset charset);

// True for the bytes that act on a terminal instead of showing: 0x07, 0x08, LF, CR.
bool keeps_control_meaning(uint8_t byte);

// Text as a terminal shows it: the bell, backspace, LF and CR keep their control
// meaning, every other byte becomes its glyph, so no byte can start an escape.
std::string glyph_rule(std::string_view bytes, Charset charset = Charset::kUtf8);

}  // namespace vordale
