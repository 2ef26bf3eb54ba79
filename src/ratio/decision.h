// The level decision: from a user's verdict to the level given and the result line,
// and the title line that heads the result lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/budget.h"
#include "ratio/ratio.h"
#include "text/printed_name.h"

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

// The leading spaces that centre a text of `length` characters on an 80-column
// line: 39 - floor(length / 2), none for a text of 78 characters or more, which is
// kept whole.
constexpr size_t center_pad(size_t length) {
  const size_t half = length / 2;
  return half >= 39 ? 0 : 39 - half;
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
  // Made here, where the run's one caller can take it in whole: a line is composed
  // for every user judged.
  std::string_view compose(const Decision& decision, std::string_view username,
                           bool ulds_dlds, int32_t uloads, int32_t dloads) {
    if (line_.size() < kPadRoom + username.size() + kMostAfterName) {
      line_.resize(kPadRoom + username.size() + kMostAfterName);
    }
    char* const start = line_.data() + kPadRoom;
    char* const end = line_.data() + line_.size();
    // The name is the caller's own text: its control bytes print as '?'.
    char* p = put_printed_name(start, username);
    const bool counts = decision.verdict == Verdict::kListed && ulds_dlds;
    if constexpr (budget::kQuickPaths) {
      Tail& tail = tails_[static_cast<size_t>(decision.verdict)];
      if (tail.key != tail_key(decision.given_level, counts)) {
        make_tail(tail, decision, counts);
      }
      std::memcpy(p, tail.text.data(), tail.text.size());
      p += tail.size;
    } else {
      p = put_tail(p, end, decision, counts);
    }
    if (counts) {
      p = put_counts(p, end, uloads, dloads);
    }
    const auto length = static_cast<size_t>(p - start);
    *p = '\n';
    const size_t pad = center_pad(length);
    return std::string_view(start - pad, pad + length);
  }

 private:
  static constexpr size_t kPadRoom = 39;  // the widest pad
  // After the name: the tail as copied, the counts' texts and two numbers, the "\n".
  static constexpr size_t kMostAfterName = 48 + 10 + 5 + 11 + 11 + 1;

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

}  // namespace vordale
