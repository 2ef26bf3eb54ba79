// An exact check of single-precision rounding, for the tests and the fuzzers.
#pragma once

#include <cmath>
#include <cstdint>

namespace vordale::testing {

// Exactly whether f is n / d (both positive) rounded to nearest, ties to even: n / d
// must lie within half a unit of f's last place, and on that half only when f is even.
inline bool correctly_rounded(int32_t n, int32_t d, float f) {
  int e = 0;
  const float m = std::frexp(f, &e);
  const auto M = static_cast<__int128>(std::ldexp(m, 24));
  e -= 24;  // f = M * 2^e
  __int128 twice_n = static_cast<__int128>(n) * 2;
  __int128 below = (2 * M - 1) * d;
  __int128 above = (2 * M + 1) * d;
  if (e < 0) {
    twice_n <<= -e;
  } else {
    below <<= e;
    above <<= e;
  }
  if (twice_n < below || twice_n > above) {
    return false;
  }
  return (twice_n != below && twice_n != above) || M % 2 == 0;
}

}  // namespace vordale::testing
