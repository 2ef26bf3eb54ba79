#include "ratio/ratio.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "exact_rounding.h"
#include "gtest/gtest.h"

namespace vordale {
namespace {

uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The figure as the hardware makes it: both counts exact in extended precision, the
// quotient formed there and stored as the nearest single.
uint32_t hardware_quotient(int32_t n, int32_t d) {
  static_assert(std::numeric_limits<long double>::digits >= 64,
                "the comparison needs the extended precision of the design");
  const long double q = static_cast<long double>(n) / static_cast<long double>(d);
  volatile float stored = static_cast<float>(q);
  return bits(stored);
}

struct Example {
  int32_t uploads;
  int32_t downloads;
  int16_t ratio;
  ZeroTransfer zero_to_zero;
  float floatresult;
  Verdict verdict;
  int32_t dloads_after;
};

TEST(RatioStanding, WorkedExamples) {
  constexpr ZeroTransfer kBad = ZeroTransfer::kToBadLevel;
  constexpr Verdict kDown = Verdict::kToBadLevel;
  constexpr Verdict kUp = Verdict::kToGoodLevel;
  const std::vector<Example> cases = {
      {10, 30, 5, kBad, 3.0f, kUp, 30},
      {4, 20, 5, kBad, 5.0f, kUp, 20},  // equal to the ratio counts as within
      {2, 15, 5, kBad, 7.5f, kDown, 15},
      {10, 3, 5, kBad, 1.0f, kUp, 3},  // 0.3 is raised to 1
      {0, 5, 5, kBad, 5.0f, kUp, 5},   // downloads alone are the figure
      {0, 6, 5, kBad, 6.0f, kDown, 6},
      {0, 7, 5, kBad, 7.0f, kDown, 7},
      {3, 0, 5, kBad, 1.0f, kUp, 1},  // uploads without downloads count one download
      {3, 0, 0, kBad, 1.0f, kDown, 1},
      {3, 10, 3, kBad, 10.0f / 3.0f, kDown, 10},
      {7, 49, 7, kBad, 7.0f, kUp, 49},
      {7, 50, 7, kBad, 50.0f / 7.0f, kDown, 50},
      {5, 3, 0, kBad, 1.0f, kDown, 3},  // ratio 0: any transfer exceeds it
      {5, 3, -4, kBad, 1.0f, kDown, 3},
      {0, 1, 1, kBad, 1.0f, kUp, 1},
      {0, 32767, 32767, kBad, 32767.0f, kUp, 32767},  // the largest ratio, equal
      {0, 32768, 32767, kBad, 32768.0f, kDown, 32768},
      // Downloads alone, rounded to a single: 2^24 + 1 is stored as 2^24.
      {0, (1 << 24) + 1, 5, kBad, 16777216.0f, kDown, (1 << 24) + 1},
      {0, 0, 5, kBad, 0.0f, kDown, 0},  // no transfers: the policy decides
      {0, 0, 5, ZeroTransfer::kToGoodLevel, 0.0f, kUp, 0},
      {0, 0, 5, ZeroTransfer::kKeepLevel, 0.0f, Verdict::kUnchanged, 0},
      {0, 0, -1, ZeroTransfer::kToGoodLevel, 0.0f, kUp, 0},
      {65536, 7 * 65536, 7, kBad, 7.0f, kUp, 7 * 65536},  // counts beyond 16 bits, whole
      {1, INT32_MAX, 32767, kBad, 2147483648.0f, kDown, INT32_MAX},
      {INT32_MAX, INT32_MAX, 1, kBad, 1.0f, kUp, INT32_MAX},
      // Not judged: a negative count keeps the level, whatever the policy.
      {-1, 5, 5, ZeroTransfer::kToGoodLevel, 0.0f, Verdict::kUnchanged, 5},
      {5, -1, 5, ZeroTransfer::kToGoodLevel, 0.0f, Verdict::kUnchanged, -1},
      {0, INT32_MIN, 5, kBad, 0.0f, Verdict::kUnchanged, INT32_MIN},
  };
  for (const Example& c : cases) {
    const Standing s = ratio_standing(c.uploads, c.downloads, c.ratio, c.zero_to_zero);
    EXPECT_EQ(bits(c.floatresult), s.floatresult) << c.uploads << " / " << c.downloads;
    EXPECT_EQ(c.verdict, s.verdict) << c.uploads << " / " << c.downloads;
    EXPECT_EQ(c.dloads_after, s.dloads) << c.uploads << " / " << c.downloads;
  }
}

TEST(RatioStanding, ComparesTheSinglePrecisionFigure) {
  constexpr int32_t u = 1 << 22;
  constexpr ZeroTransfer kBad = ZeroTransfer::kToBadLevel;
  // 5 + 2^-22 lies halfway between two floats and rounds to even: 5.0, within.
  EXPECT_EQ(bits(5.0f), ratio_standing(u, 5 * u + 1, 5, kBad).floatresult);
  EXPECT_EQ(Verdict::kToGoodLevel, ratio_standing(u, 5 * u + 1, 5, kBad).verdict);
  // 5 + 3 * 2^-22 is halfway too, and goes to the even 5 + 2^-20 = 5.00000095:
  // ratio 5 is exceeded.
  EXPECT_EQ(bits(std::ldexp(1.0f, -20) + 5.0f),
            ratio_standing(u, 5 * u + 3, 5, kBad).floatresult);
  EXPECT_EQ(Verdict::kToBadLevel, ratio_standing(u, 5 * u + 3, 5, kBad).verdict);
  // 1 + 2^-24 + 2^-55: a double holds it as the halfway point 1 + 2^-24 and would
  // narrow to 1.0; rounded once it is the next float above 1, which exceeds ratio 1.
  const int32_t d = 127 * (1 << 24) - 1;
  EXPECT_EQ(bits(std::nextafter(1.0f, 2.0f)),
            ratio_standing(d, d + 127, 1, kBad).floatresult);
  EXPECT_EQ(Verdict::kToBadLevel, ratio_standing(d, d + 127, 1, kBad).verdict);
}

// Every ratio against the figures right at it: equal is within, the next single
// above exceeds it.
TEST(RatioStanding, EveryRatioHoldsItsOwnFigure) {
  constexpr ZeroTransfer kBad = ZeroTransfer::kToBadLevel;
  for (int32_t r = 1; r <= 32767; ++r) {
    const auto ratio = static_cast<int16_t>(r);
    ASSERT_EQ(Verdict::kToGoodLevel, ratio_standing(0, r, ratio, kBad).verdict) << r;
    ASSERT_EQ(Verdict::kToBadLevel, ratio_standing(0, r + 1, ratio, kBad).verdict) << r;
    // r + 2^-6, which a single holds for every ratio: just above it.
    ASSERT_EQ(Verdict::kToBadLevel,
              ratio_standing(1 << 10, r * (1 << 10) + 16, ratio, kBad).verdict)
        << r;
    ASSERT_EQ(Verdict::kToGoodLevel,
              ratio_standing(1 << 10, r * (1 << 10) - 16, ratio, kBad).verdict)
        << r;
  }
}

TEST(RatioStanding, EachPolicyHasItsVerdict) {
  EXPECT_EQ(Verdict::kToBadLevel, zero_transfer_verdict(ZeroTransfer::kToBadLevel));
  EXPECT_EQ(Verdict::kToGoodLevel, zero_transfer_verdict(ZeroTransfer::kToGoodLevel));
  EXPECT_EQ(Verdict::kUnchanged, zero_transfer_verdict(ZeroTransfer::kKeepLevel));
}

// Checks one quotient against the hardware and against the exact rule; counts the
// failures so a table stops early instead of printing millions of lines.
class QuotientCheck {
 public:
  void operator()(int64_t n, int64_t d) {
    if (n <= 0 || d <= 0 || n > INT32_MAX || d > INT32_MAX || failures_ >= 10) {
      return;
    }
    const auto num = static_cast<int32_t>(n);
    const auto den = static_cast<int32_t>(d);
    const uint32_t ours = single_quotient(num, den);
    const uint32_t hardware = hardware_quotient(num, den);
    ++checked_;
    if (ours != hardware ||
        !testing::correctly_rounded(num, den, std::bit_cast<float>(ours))) {
      ++failures_;
      ADD_FAILURE() << n << " / " << d << ": " << std::hex << ours << " against the "
                    << "hardware's " << hardware;
    }
  }
  int64_t checked() const { return checked_; }

 private:
  int64_t checked_ = 0;
  int failures_ = 0;
};

// Every way a quotient of two counts can land on the midpoint between two singles:
// the midpoint is an odd 25-bit number T times a power of two, so the denominator's
// odd part times T is below 2^31. For each odd part of the denominator, each power
// of two it is shifted by and each power of two of the numerator, the smallest and
// largest T and a few between (an even and an odd significand below the midpoint, so
// both ways a tie goes), each with the numerators one below and one above.
TEST(SingleQuotient, MatchesTheHardwareAroundEveryTie) {
  QuotientCheck check;
  constexpr int64_t kLeastT = (int64_t{1} << 24) + 1;
  for (int64_t odd = 1; odd < 128; odd += 2) {
    const int64_t most_t = (int64_t{INT32_MAX} / odd - 1) | 1;
    std::vector<int64_t> ts = {kLeastT, kLeastT + 2, kLeastT + 4, kLeastT + 6};
    for (int64_t t = kLeastT + 1000001; t < most_t; t += 2097150) {
      ts.push_back(t);
      ts.push_back(t + 2);
    }
    ts.push_back(most_t);
    ts.push_back(most_t - 2);
    for (int a = 0; (odd << a) <= INT32_MAX; ++a) {
      const int64_t d = odd << a;
      for (const int64_t t : ts) {
        if (t > most_t || t * odd > INT32_MAX) {
          continue;
        }
        // n = t * odd * 2^b gives n / d = t * 2^(b - a), a tie.
        for (int b = 0; ((t * odd) << b) <= INT32_MAX; ++b) {
          const int64_t n = (t * odd) << b;
          check(n - 1, d);
          check(n, d);
          check(n + 1, d);
        }
      }
    }
  }
  EXPECT_GT(check.checked(), 100000);
}

// Every count from 2^24 to 2^25 as a single (half of them ties), and every quotient
// with a small denominator over a range where the significand is full.
TEST(SingleQuotient, MatchesTheHardwareOverWholeRanges) {
  QuotientCheck check;
  for (int64_t n = int64_t{1} << 24; n <= int64_t{1} << 25; ++n) {
    check(n, 1);
  }
  for (int64_t d = 2; d <= 64; ++d) {
    for (int64_t n = (int64_t{1} << 30) - 20000; n <= (int64_t{1} << 30) + 20000; ++n) {
      check(n, d);
    }
  }
  for (int64_t d = 1; d <= 3000; ++d) {
    for (int64_t n = 1; n <= 300; ++n) {
      check(n, d);
      check(INT32_MAX - n + 1, d);
    }
  }
}

TEST(SingleQuotient, MatchesTheHardwareOnARandomSample) {
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  QuotientCheck check;
  for (int i = 0; i < 3000000; ++i) {
    // Counts of every width, so quotients of every size come up.
    const auto n = static_cast<int64_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    const auto d = static_cast<int64_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    check(n, d);
  }
  EXPECT_GT(check.checked(), 2000000);
}

// The run's quick verdict, and the downloads a listing shows, against the figure's
// own judgement, on every count where a shortcut could go wrong: around ratio x
// uploads and (ratio + 1) x uploads, at the ends of the counts, negative counts, no
// transfers, ratios of 0 and below.
class JudgementCheck {
 public:
  void operator()(int64_t uploads, int64_t downloads, int16_t ratio) {
    if (uploads < INT32_MIN || uploads > INT32_MAX || downloads < INT32_MIN ||
        downloads > INT32_MAX || failures_ >= 10) {
      return;
    }
    const auto u = static_cast<int32_t>(uploads);
    const auto d = static_cast<int32_t>(downloads);
    for (const ZeroTransfer zero : {ZeroTransfer::kToBadLevel, ZeroTransfer::kToGoodLevel,
                                    ZeroTransfer::kKeepLevel}) {
      const Standing full = ratio_standing(u, d, ratio, zero);
      const Judgement quick = judge_ratio(u, d, ratio, zero);
      ++checked_;
      if (quick.verdict != full.verdict || quick.dloads != full.dloads ||
          shown_downloads(u, d) != full.dloads) {
        ++failures_;
        ADD_FAILURE() << u << " uploads, " << d << " downloads, ratio " << ratio;
      }
    }
  }
  int64_t checked() const { return checked_; }

 private:
  int64_t checked_ = 0;
  int failures_ = 0;
};

TEST(JudgeRatio, GivesTheFiguresVerdict) {
  JudgementCheck check;
  const std::vector<int16_t> ratios = {-32768, -1, 0, 1, 2, 3, 5, 7, 10, 255, 32767};
  for (const int16_t ratio : ratios) {
    // Every small board's counts.
    for (int64_t u = -2; u <= 60; ++u) {
      for (int64_t d = -2; d <= 400; ++d) {
        check(u, d, ratio);
      }
    }
    // Both edges of the band where rounding decides, for uploads of every size.
    for (int64_t u = 1; u <= INT32_MAX; u = u * 3 + 1) {
      for (const int64_t edge : {u * ratio, u * (ratio + 1)}) {
        for (int64_t k = -3; k <= 3; ++k) {
          check(u, edge + k, ratio);
        }
      }
      check(u, INT32_MAX, ratio);
      check(u, 0, ratio);
    }
  }
  // Every ratio with the counts that make its figure the ratio plus or minus one
  // single's step, as a band edge's neighbours.
  for (int32_t r = 1; r <= 32767; r += 7) {
    const auto ratio = static_cast<int16_t>(r);
    for (const int64_t u : {int64_t{1} << 10, int64_t{1} << 16, int64_t{65535}}) {
      for (int64_t k = -20; k <= 20; ++k) {
        check(u, r * u + k, ratio);
      }
    }
  }
  uint64_t state = 777;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int i = 0; i < 1000000; ++i) {
    const auto u = static_cast<int64_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    const auto d = static_cast<int64_t>(next() & 0x7FFFFFFF) >> (next() % 31);
    check(u, d, static_cast<int16_t>(next() % 40));
  }
  EXPECT_GT(check.checked(), 3000000);
}

}  // namespace
}  // namespace vordale
