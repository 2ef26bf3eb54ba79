// The level decision: from a user's verdict to the level given and the result line,
// and the title line that heads the result lines.
#pragma once

#include <array>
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
inline bool listing_mode(const Levels& levels) {
  return levels.checking_level == levels.good_level &&
         levels.checking_level == levels.bad_level;
}

// The title line for the run's mode (not centred: its lead spaces are its own).
std::string build_title_line(const Levels& levels);

struct Decision {
  int16_t given_level = 0;
  Verdict verdict = Verdict::kUnchanged;
};

// Turns the evaluation's verdict into the level given and the final verdict.
// Defined here: the scan calls it for every judged user.
inline Decision decide_user_level(const Levels& levels, int16_t current_level,
                                  Verdict verdict) {
  Decision d;
  d.verdict = verdict;
  switch (verdict) {
    case Verdict::kToBadLevel:
      d.given_level = levels.bad_level;
      break;
    case Verdict::kToGoodLevel:
      d.given_level = levels.good_level;
      break;
    case Verdict::kUnchanged:
    case Verdict::kListed:
      d.given_level = current_level;
      break;
  }
  if (d.given_level == current_level) {
    d.verdict = Verdict::kUnchanged;
  }
  if (listing_mode(levels)) {
    d.verdict = Verdict::kListed;
  }
  return d;
}

// Composes the centred result lines, one user after another. The text after the
// name is the same for every line of one kind and level (a run makes two or three
// kinds), so it is made once and copied; the pad in front is spaces that are never
// overwritten, so centring a line only chooses where it starts.
class ResultLineComposer {
 public:
  ResultLineComposer();
  // The line for one user, valid until the next call, followed in the composer's
  // buffer by a "\n" so the line and its end can be written in one piece. `dloads`
  // is the count as the evaluation left it.
  std::string_view compose(const Decision& decision, std::string_view username,
                           bool ulds_dlds, int32_t uloads, int32_t dloads);

 private:
  // The text after the name (and before any counts) for one verdict, where the
  // build has room to keep it.
  struct Tail {
    bool made = false;
    bool counts = false;  // a listing's line that goes on with the counts
    int16_t level = 0;
    uint8_t size = 0;
    std::array<char, 48> text{};  // copied whole: a fixed copy is quicker
  };
  // Writes the text after the name at `p`; its end.
  static char* put_tail(char* p, char* end, const Decision& decision, bool counts);

  std::array<Tail, 4> tails_;  // one for each verdict
  std::string line_;
};

// The leading spaces that centre a text of `length` characters on an 80-column
// line: 39 - floor(length / 2), none for a text of 78 characters or more, which is
// kept whole.
size_t center_pad(size_t length);

}  // namespace vordale
