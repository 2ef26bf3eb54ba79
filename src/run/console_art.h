// The two coloured blocks the run draws straight on the console: the banner above
// the title and the footer frame with the sysop's lines below the results.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vordale {

inline constexpr uint8_t kNormalColor = 0x07;  // light grey on black
inline constexpr uint8_t kYellowBlue = 0x1E;
inline constexpr uint8_t kWhiteBlue = 0x1F;
inline constexpr uint8_t kMagentaBlue = 0x1D;

// Three framed rows with the version and the credit, then one empty row.
void draw_console_banner(Console& console, std::string_view padded_version);

// The frame with the first `outlines` footer lines (already padded to 69); nothing
// unless `outlines` is 1 to 3. Every row is 80 columns and moves on by wrapping.
void draw_console_footer(Console& console, int outlines,
                         const std::array<std::string, 3>& padded_lines);

}  // namespace vordale
