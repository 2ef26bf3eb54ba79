// The promise every run keeps, checked after each run of the tests and fuzzers.
#pragma once

#include <cstdint>
#include <string>

namespace vordale::testing {

// The user file afterwards differs from before only in bytes 114 and 115 of whole
// records whose old level was `checking_level`, and each such record then holds
// `good_level` or `bad_level`. Returns what broke the promise, or "".
std::string level_invariant_violation(const std::string& before, const std::string& after,
                                      int16_t checking_level, int16_t good_level,
                                      int16_t bad_level);

}  // namespace vordale::testing
