#include "ratio/ratio.h"

#include <algorithm>
#include <bit>

#include "platform/budget.h"

namespace vordale {

namespace {

constexpr int kSignificandBits = 24;  // with the hidden bit
constexpr int kExponentBias = 127;

int width(uint64_t value) {
  return static_cast<int>(std::bit_width(value));
}

}  // namespace

Verdict zero_transfer_verdict(ZeroTransfer policy) {
  switch (policy) {
    case ZeroTransfer::kToBadLevel:
      return Verdict::kToBadLevel;
    case ZeroTransfer::kToGoodLevel:
      return Verdict::kToGoodLevel;
    case ZeroTransfer::kKeepLevel:
      return Verdict::kUnchanged;
  }
  return Verdict::kToBadLevel;
}

uint32_t single_quotient(int32_t numerator, int32_t denominator) {
  const auto n = static_cast<uint64_t>(numerator);
  const auto d = static_cast<uint64_t>(denominator);
  // Shifted so the quotient has 31 or 32 bits: the 24 kept, the rounding bit and
  // more below it. n < 2^31 and d < 2^31, so n << shift stays below 2^62.
  const int shift = 31 + width(d) - width(n);
  const uint64_t scaled = n << shift;
  // A count over 1 (the ratio, downloads without uploads) needs no division where
  // the build has room for the test.
  const bool by_one = budget::kQuickPaths && d == 1;
  const uint64_t q = by_one ? scaled : scaled / d;
  const bool remainder = !by_one && scaled % d != 0;

  const int drop = width(q) - kSignificandBits;  // 7 or 8
  uint64_t significand = q >> drop;
  const uint64_t rest = q & ((uint64_t{1} << drop) - 1);
  const uint64_t half = uint64_t{1} << (drop - 1);
  // Nearest, and on the exact half the even neighbour; the remainder of the
  // division counts as something beyond the half.
  if (rest > half || (rest == half && (remainder || (significand & 1) != 0))) {
    ++significand;
  }
  int exponent = drop - shift;  // the value is significand * 2^exponent
  if (significand == uint64_t{1} << kSignificandBits) {
    significand >>= 1;
    ++exponent;
  }
  // Every quotient of two such counts lies between 2^-31 and 2^31: a normal single.
  const auto biased =
      static_cast<uint32_t>(exponent + kSignificandBits - 1 + kExponentBias);
  const auto fraction = static_cast<uint32_t>(significand) & 0x7FFFFFu;
  return (biased << (kSignificandBits - 1)) | fraction;
}

Standing ratio_standing(int32_t uloads, int32_t dloads, int16_t ratio,
                        ZeroTransfer zero_to_zero) {
  Standing s;
  s.dloads = dloads;
  if (uloads < 0 || dloads < 0) {
    s.floatresult = 0;
    s.verdict = Verdict::kUnchanged;
    return s;
  }

  if (uloads == 0 && dloads == 0) {
    s.floatresult = 0;
  } else if (uloads > 0 && dloads > 0) {
    s.floatresult = std::max(single_quotient(dloads, uloads), kSingleOne);
  } else if (uloads == 0) {
    s.floatresult = single_quotient(dloads, 1);
  } else {
    // Uploads but no downloads: counted as one download, which gives 1.0.
    s.dloads = 1;
    s.floatresult = std::max(single_quotient(s.dloads, uloads), kSingleOne);
  }

  // A positive ratio is exact in single precision, and positive singles order as
  // their bits: comparing the bits is comparing the values. A figure equal to the
  // ratio counts as within; a ratio of 0 or less is below every figure but 0.
  const bool within =
      ratio > 0 && s.floatresult != 0 && single_quotient(ratio, 1) >= s.floatresult;
  s.verdict = within ? Verdict::kToGoodLevel : Verdict::kToBadLevel;

  if (uloads == 0 && dloads == 0) {
    s.verdict = zero_transfer_verdict(zero_to_zero);
  }
  return s;
}

Judgement judge_ratio_in_full(int32_t uloads, int32_t dloads, int16_t ratio,
                              ZeroTransfer zero_to_zero) {
  const Standing s = ratio_standing(uloads, dloads, ratio, zero_to_zero);
  return {s.verdict, s.dloads};
}

}  // namespace vordale
