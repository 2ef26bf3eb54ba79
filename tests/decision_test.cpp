#include "ratio/decision.h"

#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// The mode follows from the levels alone: 20, 20, 20 gives the listing title, 20, 30, 15 the
// checking one.
TEST(TitleLine, BothModes) {
  const std::string listing = build_title_line({20, 20, 20, 5});
  EXPECT_EQ("      LISTING USERS WITH LEVEL 20 - A RATIO OF 1:5 REQUIRED FOR THIS LEVEL",
            listing);
  EXPECT_EQ(74u, listing.size());
  const std::string checking = build_title_line({20, 30, 15, 5});
  EXPECT_EQ("         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< ",
            checking);
  // The blank at the end of the title is part of the text and of these 72 characters.
  EXPECT_EQ(72u, checking.size());
  // Long numbers are kept whole, the line grows past 79.
  EXPECT_EQ(
      "         >=*=<   CHECKING LEVEL -32768 FOR A RATIO OF 1 ULDS:-32768 DLDS   >=*=< ",
      build_title_line({-32768, 1, 2, -32768}));
}

TEST(DecideUserLevel, FromVerdictToLevelAndCode) {
  struct Case {
    Levels levels;
    int16_t current;
    Verdict verdict;
    int16_t given;
    Verdict code;
  };
  const std::vector<Case> cases = {
      {{20, 30, 15, 5}, 20, Verdict::kToBadLevel, 15, Verdict::kToBadLevel},
      {{20, 30, 15, 5}, 20, Verdict::kToGoodLevel, 30, Verdict::kToGoodLevel},
      {{20, 30, 15, 5}, 20, Verdict::kUnchanged, 20, Verdict::kUnchanged},
      {{20, 20, 15, 5},
       20,
       Verdict::kToGoodLevel,
       20,
       Verdict::kUnchanged},  // good level is the scanned
      {{20, 30, 20, 5}, 20, Verdict::kToBadLevel, 20, Verdict::kUnchanged},
      {{20, 30, 30, 5},
       20,
       Verdict::kToBadLevel,
       30,
       Verdict::kToBadLevel},  // checking though good == bad
      {{20, 10, 40, 5},
       20,
       Verdict::kToGoodLevel,
       10,
       Verdict::kToGoodLevel},  // wording follows the verdict
      {{20, 20, 20, 5}, 20, Verdict::kToBadLevel, 20, Verdict::kListed},
      {{20, 20, 20, 5}, 20, Verdict::kToGoodLevel, 20, Verdict::kListed},
      {{-5, 7, -9, 5}, -5, Verdict::kToBadLevel, -9, Verdict::kToBadLevel},
  };
  for (const Case& c : cases) {
    const Decision d = decide_user_level(c.levels, c.current, c.verdict);
    EXPECT_EQ(c.given, d.given_level);
    EXPECT_EQ(c.code, d.verdict);
  }
}

TEST(ComposeResultLine, TextsAndCentring) {
  struct Case {
    Decision decision;
    std::string name;
    bool counts;
    int32_t uloads;
    int32_t dloads;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{15, Verdict::kToBadLevel},
       "TEST CALLER",
       false,
       0,
       0,
       std::string(19, ' ') + "TEST CALLER has been degraded to level 15"},
      {{30, Verdict::kToGoodLevel},
       "JOHN SMITH",
       false,
       0,
       0,
       std::string(19, ' ') + "JOHN SMITH has been upgraded to level 30"},
      {{20, Verdict::kUnchanged},
       "NEW NORA",
       false,
       0,
       0,
       std::string(25, ' ') + "NEW NORA remains at level 20"},
      {{20, Verdict::kListed},
       "ULLA",
       false,
       5,
       1,
       std::string(25, ' ') + "ULLA is currently at level 20"},
      {{20, Verdict::kListed},
       "ULLA",
       true,
       5,
       1,
       std::string(19, ' ') + "ULLA has level 20 with 5 Ulds and 1 Dlds"},
      {{-20, Verdict::kListed},
       "BIG",
       true,
       100000,
       INT32_MIN,
       std::string(12, ' ') + "BIG has level -20 with 100000 Ulds and -2147483648 Dlds"},
      {{20, Verdict::kListed},
       "",
       false,
       0,
       0,
       std::string(27, ' ') + " is currently at level 20"},
      // "%" in a name is a plain character.
      {{15, Verdict::kToBadLevel},
       "100% LEECH",
       false,
       0,
       0,
       std::string(19, ' ') + "100% LEECH has been degraded to level 15"},
      // The same verdict at another level.
      {{-32768, Verdict::kToBadLevel},
       "LOW",
       false,
       0,
       0,
       std::string(21, ' ') + "LOW has been degraded to level -32768"},
      // A line of 78 characters or more has no pad and is kept whole.
      {{20, Verdict::kUnchanged},
       std::string(60, 'N'),
       false,
       0,
       0,
       std::string(60, 'N') + " remains at level 20"},
      {{20, Verdict::kListed},
       std::string(40, 'M'),
       true,
       INT32_MAX,
       INT32_MAX,
       std::string(40, 'M') + " has level 20 with 2147483647 Ulds and 2147483647 Dlds"},
      // Control bytes of a name print as '?', one for one.
      {{30, Verdict::kToGoodLevel},
       std::string("A\x1b[2J\x7f\n", 7),
       false,
       0,
       0,
       std::string(21, ' ') + "A?[2J?? has been upgraded to level 30"},
  };
  // One composer for every line, in order, backwards and again: a text kept from an
  // earlier line of another kind or level never shows in a later one.
  ResultLineComposer composer;
  std::vector<size_t> order;
  for (size_t i = 0; i < cases.size(); ++i) {
    order.push_back(i);
  }
  for (size_t i = cases.size(); i-- > 0;) {
    order.push_back(i);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    order.push_back(i);
  }
  for (const size_t i : order) {
    const Case& c = cases[i];
    const std::string_view line =
        composer.compose(c.decision, c.name, c.counts, c.uloads, c.dloads);
    EXPECT_EQ(c.line, line) << i;
    // The line's end follows it, so the two go out in one write.
    EXPECT_EQ(c.line + "\n", std::string_view(line.data(), line.size() + 1)) << i;
  }
}

// The half is rounded down, so 20 and 21 characters both get 39 - 10 = 29. From 78 on the pad is
// 0; at 120 the plain sum would be 39 - 60, which an unsigned size cannot hold, so the length has
// to be tested before subtracting.
TEST(CenterLine, PadIsThirtyNineLessHalfTheLength) {
  const std::vector<std::pair<size_t, size_t>> length_to_pad = {
      {0, 39}, {1, 39}, {20, 29}, {21, 29}, {41, 19}, {76, 1},
      {77, 1}, {78, 0}, {79, 0},  {120, 0},  // a long text keeps no pad and stays whole
  };
  for (const auto& [length, pad] : length_to_pad) {
    EXPECT_EQ(pad, center_pad(length)) << length;
  }
}

}  // namespace
}  // namespace vordale
