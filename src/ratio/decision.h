// The level decision: from a user's verdict to the level given and the result line,
// and the title line that heads the result lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ratio/ratio.h"

namespace vordale {

// The four numbers of the command line.
struct Levels {
  int16_t checking_level = 0;
  int16_t good_level = 0;
  int16_t bad_level = 0;
  int16_t ratio = 0;
};

// Listing mode: the scanned, good and bad levels are all one number; nothing changes.
bool listing_mode(const Levels& levels);

// The title line for the run's mode (not centred: its lead spaces are its own).
std::string build_title_line(const Levels& levels);

struct Decision {
  int16_t given_level = 0;
  Verdict verdict = Verdict::kUnchanged;
};

// Turns the evaluation's verdict into the level given and the final verdict.
Decision decide_user_level(const Levels& levels, int16_t current_level, Verdict verdict);

// The centred result line for one user, composed in `scratch` (reused from one user
// to the next) and returned as a view into it, which `scratch` follows with a "\n"
// so the line and its end can be written in one piece. `dloads` is the count as the
// evaluation left it.
std::string_view compose_result_line(std::string& scratch, const Decision& decision,
                                     std::string_view username, bool ulds_dlds,
                                     int32_t uloads, int32_t dloads);

// The leading spaces that centre a text of `length` characters on an 80-column
// line: 39 - floor(length / 2), none for a text of 78 characters or more, which is
// kept whole.
size_t center_pad(size_t length);

}  // namespace vordale
