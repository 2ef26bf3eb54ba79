// The ratio evaluation: a user's downloads per upload in single precision, compared
// with the warning ratio, and the policy for users without any transfer. The figure
// is computed and compared in integers alone, so a host needs no floating point
// (a DOS machine without a coprocessor runs the same judgement bit for bit).
#pragma once

#include <cstdint>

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

// What the run keeps of a judgement: the verdict and the downloads its line shows.
struct Judgement {
  Verdict verdict = Verdict::kUnchanged;
  int32_t dloads = 0;
};

// The verdict of ratio_standing, without the figure where the counts alone tell on
// which side of the ratio it lies (the figure rounds to the ratio only when the
// downloads lie within one upload's worth above it).
Judgement judge_ratio(int32_t uloads, int32_t dloads, int16_t ratio,
                      ZeroTransfer zero_to_zero);

}  // namespace vordale
