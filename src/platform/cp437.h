// Code page 437 as a terminal of today shows it: every byte as its glyph in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vordale {

// The glyph of a CP437 byte, UTF-8 encoded. 0x01-0x1F are the DOS symbols
// (smileys, arrows), 0x7F is the house, 0x00 shows as a space.
std::string_view cp437_glyph(uint8_t byte);

// Every byte of `bytes` as its glyph.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vordale
