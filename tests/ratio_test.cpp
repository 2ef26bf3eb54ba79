#include "ratio/ratio.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "exact_rounding.h"
#include "gtest/gtest.h"

namespace vordale {
namespace {

struct Example {
  int32_t uploads;
  int32_t downloads;
  int16_t ratio;
  int16_t zero_to_zero;
  float floatresult;
  int16_t ratio_check;
  int32_t dloads_after;
};

TEST(RatioStanding, WorkedExamples) {
  const std::vector<Example> cases = {
      {10, 30, 5, 0, 3.0f, 1, 30},
      {4, 20, 5, 0, 5.0f, 1, 20},  // equal to the ratio counts as within
      {2, 15, 5, 0, 7.5f, 0, 15},
      {10, 3, 5, 0, 1.0f, 1, 3},  // 0.3 is raised to 1
      {0, 5, 5, 0, 5.0f, 1, 5},   // downloads alone are the figure
      {0, 6, 5, 0, 6.0f, 0, 6},
      {0, 7, 5, 0, 7.0f, 0, 7},
      {3, 0, 5, 0, 1.0f, 1, 1},  // uploads without downloads count one download
      {3, 0, 0, 0, 1.0f, 0, 1},
      {3, 10, 3, 0, 10.0f / 3.0f, 0, 10},
      {7, 49, 7, 0, 7.0f, 1, 49},
      {7, 50, 7, 0, 50.0f / 7.0f, 0, 50},
      {5, 3, 0, 0, 1.0f, 0, 3},  // ratio 0: any transfer exceeds it
      {5, 3, -4, 0, 1.0f, 0, 3},
      {0, 0, 5, 0, 0.0f, 0, 0},  // no transfers: the policy decides
      {0, 0, 5, 1, 0.0f, 1, 0},
      {0, 0, 5, 2, 0.0f, 2, 0},
      {0, 0, -1, 1, 0.0f, 1, 0},
      {65536, 7 * 65536, 7, 0, 7.0f, 1, 7 * 65536},  // counts beyond 16 bits, whole
      {1, INT32_MAX, 32767, 0, 2147483648.0f, 0, INT32_MAX},
      // Not judged: a negative count keeps the level, whatever the policy.
      {-1, 5, 5, 1, 0.0f, 2, 5},
      {5, -1, 5, 1, 0.0f, 2, -1},
      {0, INT32_MIN, 5, 0, 0.0f, 2, INT32_MIN},
  };
  for (const Example& c : cases) {
    const Standing s = ratio_standing(c.uploads, c.downloads, c.ratio, c.zero_to_zero);
    EXPECT_EQ(c.floatresult, s.floatresult) << c.uploads << " / " << c.downloads;
    EXPECT_EQ(c.ratio_check, s.ratio_check) << c.uploads << " / " << c.downloads;
    EXPECT_EQ(c.dloads_after, s.dloads) << c.uploads << " / " << c.downloads;
  }
}

TEST(RatioStanding, ComparesTheSinglePrecisionFigure) {
  constexpr int32_t u = 1 << 22;
  // 5 + 2^-22 lies halfway between two floats and rounds to even: 5.0, within.
  EXPECT_EQ(5.0f, ratio_standing(u, 5 * u + 1, 5, 0).floatresult);
  EXPECT_EQ(1, ratio_standing(u, 5 * u + 1, 5, 0).ratio_check);
  // 5 + 3 * 2^-22 is halfway too, and goes to the even 5 + 2^-20 = 5.00000095:
  // ratio 5 is exceeded.
  EXPECT_EQ(std::ldexp(1.0f, -20) + 5.0f, ratio_standing(u, 5 * u + 3, 5, 0).floatresult);
  EXPECT_EQ(0, ratio_standing(u, 5 * u + 3, 5, 0).ratio_check);
  // 1 + 2^-24 + 2^-55: a double holds it as the halfway point 1 + 2^-24 and would
  // narrow to 1.0; rounded once it is the next float above 1, which exceeds ratio 1.
  const int32_t d = 127 * (1 << 24) - 1;
  EXPECT_EQ(std::nextafter(1.0f, 2.0f), ratio_standing(d, d + 127, 1, 0).floatresult);
  EXPECT_EQ(0, ratio_standing(d, d + 127, 1, 0).ratio_check);
}

TEST(SingleQuotient, RoundsOnceToNearestEven) {
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<std::pair<int32_t, int32_t>> pairs = {
      {1, 1},
      {1, 3},
      {2, 3},
      {1, INT32_MAX},
      {INT32_MAX, 1},
      {INT32_MAX, INT32_MAX - 1},
      {(1 << 24) + 1, 1},
      {(1 << 24) + 3, 1},
      {(1 << 25) + 2, 2},
      {5 * (1 << 22) + 1, 1 << 22},
  };
  for (int i = 0; i < 200000; ++i) {
    const auto n = static_cast<int32_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    const auto den = static_cast<int32_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    if (n > 0 && den > 0) {
      pairs.emplace_back(n, den);
    }
  }
  for (const auto& [n, den] : pairs) {
    const float f = single_quotient(n, den);
    ASSERT_TRUE(testing::correctly_rounded(n, den, f))
        << n << " / " << den << " gave " << f;
  }
}

}  // namespace
}  // namespace vordale
