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

namespace vordale {

inline constexpr std::string_view kConfigFileName = "VORDALE.CFG";
inline constexpr std::string_view kUserFileName = "SFUSERS.DAT";
inline constexpr size_t kFooterWidth = 69;
inline constexpr size_t kConfigMaxLines = 9;  // nothing after line 9 is ever read

// What the zero-transfer policy gives: the decision codes of the ratio evaluation.
inline constexpr int16_t kZeroToBad = 0;
inline constexpr int16_t kZeroToGood = 1;
inline constexpr int16_t kZeroUnchanged = 2;

struct Config {
  std::string filepath;  // line 1 as written
  std::string filename;  // filepath followed by "SFUSERS.DAT"
  bool exempt_use = false;
  bool writefile_use = false;
  bool ulds_dlds = false;
  int16_t zero_to_zero = kZeroToBad;
  int16_t outlines = 0;
  std::array<std::string, 3> bbs_lines;  // only the first `outlines` are read
  // Lines 2 to 6 as written, to tell the sysop how they were understood; nothing
  // where the file ended before the line.
  std::array<std::optional<std::string>, 5> option_lines;
};

// Reads the configuration from the bytes of VORDALE.CFG.
Config parse_config(std::string_view bytes);

// Reads VORDALE.CFG from the current directory; nothing when it cannot be opened.
std::optional<Config> read_config(FileSystem& files);

}  // namespace vordale
