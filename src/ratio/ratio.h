// The ratio evaluation: a user's downloads per upload in single precision, compared
// with the warning ratio, and the policy for users without any transfer. The figure
// is computed and compared in integers alone, so a host needs no floating point
// (a DOS machine without a coprocessor runs the same judgement bit for bit).
#pragma once

#include <cstdint>

#include "platform/budget.h"
#include "site/config.h"

namespace vordale {

// What becomes of a user. The evaluation gives the first three; the level decision
// turns an unchanged level into kUnchanged and every decision of a listing into
// kListed.
enum class Verdict : uint8_t {
  kToBadLevel,   // above the warning ratio (or no transfers, and the policy says so)
  kToGoodLevel,  // within it (or no transfers, and the policy says so)
  kUnchanged,
  kListed,
};

// The verdict the configured policy gives a user without any transfer.
Verdict zero_transfer_verdict(ZeroTransfer policy);

// The IEEE 754 single-precision bits of 1.0, the least figure a user with
// transfers gets.
inline constexpr uint32_t kSingleOne = 0x3F800000;

struct Standing {
  // Downloads per upload as compared, as the bits of an IEEE 754 single: positive
  // figures order as their bits do.
  uint32_t floatresult = 0;
  Verdict verdict = Verdict::kUnchanged;
  int32_t dloads = 0;  // the downloads, 1 for a user with uploads and none
};

// The bits of `numerator` / `denominator` rounded once to the nearest
// single-precision value, ties to even. Both must be positive.
uint32_t single_quotient(int32_t numerator, int32_t denominator);

// Judges one user. A user with a negative count is not judged: the figure is 0 and
// the level stays (kUnchanged).
Standing ratio_standing(int32_t uloads, int32_t dloads, int16_t ratio,
                        ZeroTransfer zero_to_zero);

// The downloads a user's line shows: a user with uploads and none counts one, as
// the judgement does.
inline int32_t shown_downloads(int32_t uloads, int32_t dloads) {
  return uloads > 0 && dloads == 0 ? 1 : dloads;
}

// What the run keeps of a judgement: the verdict and the downloads its line shows.
struct Judgement {
  Verdict verdict = Verdict::kUnchanged;
  int32_t dloads = 0;
};

// The verdict of ratio_standing, with the downloads it shows.
Judgement judge_ratio_in_full(int32_t uloads, int32_t dloads, int16_t ratio,
                              ZeroTransfer zero_to_zero);

// The same, without the figure where the counts alone tell on which side of the
// ratio it lies (the figure rounds to the ratio only when the downloads lie within
// one upload's worth above it). Defined here: the scan calls it for every judged
// user.
inline Judgement judge_ratio(int32_t uloads, int32_t dloads, int16_t ratio,
                             ZeroTransfer zero_to_zero) {
  if constexpr (budget::kQuickPaths) {
    if (uloads > 0 && dloads >= 0 && ratio > 0) {
      // The figure is at least 1, and rounding keeps order: downloads of at most
      // ratio x uploads give a figure of at most the ratio (which a single holds
      // exactly), and downloads of at least (ratio + 1) x uploads one of at least
      // ratio + 1. Only between the two can the rounding decide. No product
      // overflows: 32,768 x (2^31 - 1) < 2^46.
      const int32_t shown = dloads == 0 ? 1 : dloads;
      const int64_t at_ratio = int64_t{uloads} * ratio;
      if (shown <= at_ratio) {
        return {Verdict::kToGoodLevel, shown};
      }
      if (shown >= at_ratio + uloads) {
        return {Verdict::kToBadLevel, shown};
      }
    }
  }
  return judge_ratio_in_full(uloads, dloads, ratio, zero_to_zero);
}

}  // namespace vordale
