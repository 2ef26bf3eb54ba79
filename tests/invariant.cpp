/*
 * Compares two images of the user file byte by byte and describes the first difference that is not
 * allowed. Equal sizes are checked first, since the loop indexes both strings with one counter.
 * Each differing byte must then pass tests on its place, the record's old level and its new one.
 */
#include "invariant.h"

namespace vordale::testing {

std::string level_invariant_violation(const std::string& before, const std::string& after,
                                      int16_t checking_level, int16_t good_level,
                                      int16_t bad_level) {
  constexpr size_t kRecord = 315;
  constexpr size_t kLevel = 114;
  if (before.size() != after.size()) {
    return "the user file changed size from " + std::to_string(before.size()) + " to " +
           std::to_string(after.size());
  }
  // Low byte first: 44 then 1 gives 300. The unsigned casts keep a byte of 0x80 or more from
  // sign-extending over the other half.
  const auto level_at = [](const std::string& s, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8)));
  };
  // Rounds down to whole records: of 700 bytes, 630 are whole and the last 70 must stay as they
  // were.
  const size_t whole = before.size() / kRecord * kRecord;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) {
      continue;
    }
    const size_t record = i / kRecord;
    const size_t in_record = i % kRecord;
    const std::string where = "byte " + std::to_string(i) + " (record " +
                              std::to_string(record + 1) + ", offset " +
                              std::to_string(in_record) + ")";
    if (i >= whole) {
      return where + " changed in the trailing partial piece";
    }
    if (in_record != kLevel && in_record != kLevel + 1) {
      return where + " changed outside the level";
    }
    const size_t level = record * kRecord + kLevel;
    if (level_at(before, level) != checking_level) {
      return where + ": the level of a record not of the scanned level changed";
    }
    const int16_t now = level_at(after, level);
    if (now != good_level && now != bad_level) {
      return where + ": the new level " + std::to_string(now) +
             " is neither good nor bad";
    }
  }
  return "";
}

}  // namespace vordale::testing
