// What the bulletin looks like around the title and result lines: a clear-screen
// control line, the framed header with the version line, blank lines of 14 spaces,
// the framed operator lines and a more-prompt control line. Box characters are the
// CP437 bytes 0xC9 0xCD 0xBB 0xBA 0xC8 0xBC.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "bulletin/document.h"
#include "text/frame.h"

namespace vordale {

inline constexpr std::string_view kBlankLine = "              ";  // 14 spaces
inline constexpr std::string_view kClearScreenLine = "\x02\x0c";
inline constexpr std::string_view kMorePromptLine = "\x05\x10";

// `text` followed by spaces up to `width` characters; a longer text is kept whole.
std::string pad_right(std::string_view text, size_t width);

// "    ║ VORDALE Version " + the padded version + "        By Quendrasolix ║".
std::string build_version_line(std::string_view padded_version);

// "    ║ " + the footer line padded to 69 characters + " ║".
std::string frame_bbs_line(std::string_view padded_footer_line);

// The clear-screen line, the framed header and a blank line.
void append_bulletin_header(BulletinLines& doc, std::string_view version_line);

// A blank line, the framed operator lines (none when `outlines` is 0) and the
// more-prompt line. `framed_lines` are the frame_bbs_line texts.
void append_bulletin_footer(BulletinLines& doc, int outlines,
                            const std::array<std::string, 3>& framed_lines);

}  // namespace vordale
