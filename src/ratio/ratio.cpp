#include "ratio/ratio.h"

#include <bit>
#include <cmath>

namespace vordale {

namespace {

// The exact quotient rounded once, by long division in integers.
float exact_single_quotient(int32_t numerator, int32_t denominator) {
  // Long division in integers gives the 24 significant bits, the next bit and
  // whether anything lies beyond it, so the quotient is rounded exactly once.
  // A wider floating-point division followed by a narrowing would round twice.
  const auto d = static_cast<uint64_t>(denominator);
  uint64_t q = static_cast<uint64_t>(numerator) / d;
  uint64_t rem = static_cast<uint64_t>(numerator) % d;
  int exponent = 0;  // the value is q * 2^exponent, plus what `rem` still holds

  constexpr int kBits = 24;
  // Make q hold exactly kBits + 1 significant bits (the last is the rounding bit).
  bool sticky = false;
  int width = static_cast<int>(std::bit_width(q));
  if (width > kBits + 1) {
    const int drop = width - (kBits + 1);
    sticky = (q & ((uint64_t{1} << drop) - 1)) != 0;
    q >>= drop;
    exponent += drop;
  }
  while (static_cast<int>(std::bit_width(q)) < kBits + 1) {
    rem <<= 1;
    q <<= 1;
    if (rem >= d) {
      rem -= d;
      q |= 1;
    }
    --exponent;
  }
  sticky = sticky || rem != 0;

  const bool round_bit = (q & 1) != 0;
  uint64_t mantissa = q >> 1;
  ++exponent;
  if (round_bit && (sticky || (mantissa & 1) != 0)) {
    ++mantissa;  // 2^24 at most, still exact in a float
  }
  return std::ldexp(static_cast<float>(mantissa), exponent);
}

}  // namespace

float single_quotient(int32_t numerator, int32_t denominator) {
  // The double quotient rounds correctly to float unless it landed exactly on the
  // midpoint between two floats: a midpoint is itself a double, so the exact value
  // and its double lie on the same side of it. Only then is the slow exact way needed.
  const double q = static_cast<double>(numerator) / static_cast<double>(denominator);
  const float f = static_cast<float>(q);
  const double below = f;
  if (q == below) {
    return f;
  }
  // The neighbouring float on q's side: f is positive, so one step of its bits.
  const auto bits = std::bit_cast<uint32_t>(f);
  const double other = std::bit_cast<float>(q > below ? bits + 1 : bits - 1);
  if (q == (below + other) / 2) {
    return exact_single_quotient(numerator, denominator);
  }
  return f;
}

Standing ratio_standing(int32_t uloads, int32_t dloads, int16_t ratio,
                        int16_t zero_to_zero) {
  Standing s;
  s.dloads = dloads;
  if (uloads < 0 || dloads < 0) {
    s.floatresult = 0.0f;
    s.ratio_check = kUnchanged;
    return s;
  }

  if (uloads == 0 && dloads == 0) {
    s.floatresult = 0.0f;
  } else if (uloads > 0 && dloads > 0) {
    s.floatresult = std::fmax(single_quotient(dloads, uloads), 1.0f);
  } else if (uloads == 0) {
    s.floatresult = static_cast<float>(dloads);
  } else {
    // Uploads but no downloads: counted as one download, which gives 1.0.
    s.dloads = 1;
    s.floatresult = std::fmax(single_quotient(s.dloads, uloads), 1.0f);
  }

  // Both sides are exact in double, so the comparison is exact.
  const double limit = ratio;
  const double figure = s.floatresult;
  s.ratio_check = (limit >= figure && figure != 0.0) ? kToGoodLevel : kToBadLevel;

  if (uloads == 0 && dloads == 0) {
    s.ratio_check = zero_to_zero;
  }
  return s;
}

}  // namespace vordale
