// VORDALE.BBS: the bulletin written for the board's callers, every line followed by
// CR LF, nothing else added.
#pragma once

#include <string_view>

#include "bulletin/document.h"
#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kBulletinFileName = "VORDALE.BBS";

// Creates or empties VORDALE.BBS and writes every line of `doc` to it. False when
// the file could not be opened, written or closed.
bool write_bulletin_file(FileSystem& files, const Document& doc);

}  // namespace vordale
