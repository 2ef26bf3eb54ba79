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
bool listing_mode(const Levels& levels);

// The title line for the run's mode (not centred: its lead spaces are its own).
std::string build_title_line(const Levels& levels);

struct Decision {
  int16_t given_level = 0;
  Verdict verdict = Verdict::kUnchanged;
};

// Turns the evaluation's verdict into the level given and the final verdict.
Decision decide_user_level(const Levels& levels, int16_t current_level, Verdict verdict);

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
    uint32_t key = 0;  // tail_key() of the text made; none made yet
    uint8_t size = 0;
    std::array<char, 48> text{};  // copied whole: a fixed copy is quicker
  };
  // What a tail is made from: its level, and whether the line goes on with the
  // counts (a listing's line that shows them); never 0.
  static constexpr uint32_t tail_key(int16_t level, bool counts) {
    return uint32_t{1} << 17 | uint32_t{counts} << 16 | static_cast<uint16_t>(level);
  }
  static void make_tail(Tail& tail, const Decision& decision, bool counts);
  // Writes the text after the name at `p`; its end.
  static char* put_tail(char* p, char* end, const Decision& decision, bool counts);
  // Writes the counts that end a listing's line at `p`; their end.
  static char* put_counts(char* p, char* end, int32_t uloads, int32_t dloads);

  std::array<Tail, 4> tails_;  // one for each verdict
  std::string line_;
};

// The leading spaces that centre a text of `length` characters on an 80-column
// line: 39 - floor(length / 2), none for a text of 78 characters or more, which is
// kept whole.
size_t center_pad(size_t length);

}  // namespace vordale
