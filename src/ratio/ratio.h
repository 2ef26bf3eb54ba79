// The ratio evaluation: a user's downloads per upload in single precision, compared
// with the warning ratio, and the policy for users without any transfer.
#pragma once

#include <cstdint>

namespace vordale {

// Decision codes. The evaluation gives the first three; the level decision turns an
// unchanged level into kUnchanged and every decision of a listing into kListed.
inline constexpr int16_t kToBadLevel = 0;
inline constexpr int16_t kToGoodLevel = 1;
inline constexpr int16_t kUnchanged = 2;
inline constexpr int16_t kListed = 3;

struct Standing {
  float floatresult = 0.0f;  // downloads per upload, as compared
  int16_t ratio_check = kUnchanged;
  int32_t dloads = 0;  // the downloads, 1 for a user with uploads and none
};

// `numerator` / `denominator` rounded once to the nearest single-precision value,
// ties to even. Both must be positive.
float single_quotient(int32_t numerator, int32_t denominator);

// Judges one user. A user with a negative count is not judged: the figure is 0 and
// the level stays (kUnchanged).
Standing ratio_standing(int32_t uloads, int32_t dloads, int16_t ratio,
                        int16_t zero_to_zero);

}  // namespace vordale
