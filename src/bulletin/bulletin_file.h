// VORDALE.BBS: the bulletin written for the board's callers, every line followed by
// CR LF, nothing else added.
#pragma once

#include <string_view>

#include "bulletin/document.h"
#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kBulletinFileName = "VORDALE.BBS";

// Replaces VORDALE.BBS whole with every line of `doc`: callers see yesterday's
// bulletin or today's, never a piece. The host's reason when it could not be made,
// written, flushed or put in place; the old one then stays.
Status write_bulletin_file(FileSystem& files, const Document& doc);

}  // namespace vordale
