// VORDALE.CFG: where the user file lives and how the sysop wants the run to behave.
// The file is positional, one value a line:
//   1  directory of SFUSERS.DAT, glued directly to the file name
//   2  Y: use EXEMPT.TXT          3  Y: write VORDALE.BBS
//   4  Y: listing shows counts    5  N/D/U: users without transfers keep, go down, go up
//   6  0-3: footer lines          7-9  the footer texts, cut to 69 characters
// Lines 2 to 6 count by their first character only; anything else gives the default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/status.h"

namespace vordale {

inline constexpr std::string_view kConfigFileName = "VORDALE.CFG";
inline constexpr std::string_view kUserFileName = "SFUSERS.DAT";
inline constexpr size_t kFooterWidth = 69;
inline constexpr size_t kConfigMaxLines = 9;  // nothing after line 9 is ever read
// The most of a line that is kept: more than any path a host opens, so line 1 is
// kept whole wherever it can name a file.
inline constexpr size_t kConfigLineKeep = 4096;

// What becomes of a user without any transfer (line 5: D, U or N).
enum class ZeroTransfer : uint8_t { kToBadLevel, kToGoodLevel, kKeepLevel };

struct Config {
  std::string filepath;  // line 1 as written
  std::string filename;  // filepath followed by "SFUSERS.DAT"
  bool exempt_use = false;
  bool writefile_use = false;
  bool ulds_dlds = false;
  ZeroTransfer zero_to_zero = ZeroTransfer::kToBadLevel;
  int16_t outlines = 0;
  std::array<std::string, 3> bbs_lines;  // only the first `outlines` are read
  // Lines 2 to 6 as written, to tell the sysop how they were understood; nothing
  // where the file ended before the line.
  std::array<std::optional<std::string>, 5> option_lines;
  // Line 1 was longer than any path can be: it names no file.
  bool filepath_too_long = false;
  // The account that owns VORDALE.CFG, where the host has accounts.
  std::optional<Owner> owner;
};

// Reads the configuration from the bytes of VORDALE.CFG.
Config parse_config(std::string_view bytes);

// Reads VORDALE.CFG from the current directory; the host's reason when it cannot be
// opened or read.
Result<Config> read_config(FileSystem& files);

}  // namespace vordale
