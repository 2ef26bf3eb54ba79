// EXEMPT.TXT: the users the ratio policy leaves alone, one name a line. A line is
// taken whole (its spaces belong to the name, a blank line is an empty name) and
// names compare ignoring the case of A to Z only.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/budget.h"
#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kExemptFileName = "EXEMPT.TXT";
// The most of a line that is kept: a user's name is at most 30 characters, so one
// more tells a longer line from every name (it can match none).
inline constexpr size_t kExemptLineKeep = 31;

// The names, each once, with A to Z folded to a to z, in an open-addressing table
// keyed by the hash of the folded name: a lookup folds and hashes the name in one
// pass and compares a few entries, whatever the length of the list.
struct ExemptList {
  struct Slot {
    uint32_t hash = 0;
    uint32_t entry = 0;  // index into `names` plus 1; 0 is an empty slot
  };
  std::vector<std::string> names;
  std::vector<Slot> slots;  // a power of two in size, at most half full
  // Two bits of one word per name (16 bits or more per name): a name with either
  // bit clear is on no list, found in a table small enough to stay in the cache.
  std::vector<uint32_t> filter;
  size_t filter_mask = 0;  // the filter's words less one
};

// Reads the list from the bytes of EXEMPT.TXT.
ExemptList parse_exempt_list(std::string_view bytes);

// Loads EXEMPT.TXT from the current directory; the host's reason when it cannot be
// opened or read.
Result<ExemptList> load_exempt_list(FileSystem& files);

bool is_exempt_user(const ExemptList& list, std::string_view username);

// A name of at most 32 bytes whose area goes on readable to a whole number of
// 8-byte words (a user record's 30-byte name area is followed by the rest of the
// record): its lookup reads it a word at a time whatever its length.
struct PaddedName {
  std::string_view text;
};
inline constexpr size_t kPaddedNameRoom = 32;

namespace exempt_detail {

// The hash a word at a time: the name's length, then each 8 bytes (the last ones
// with zeros after them) with the case bit of every byte set. A name and its
// folded form give the same words, and the rare names that differ in more than
// the case of A to Z yet give the same words only cost a comparison. Only the
// hash's use in one run matters.
inline constexpr uint64_t kMix = 0x9E3779B97F4A7C15u;
inline constexpr uint64_t kCaseBits = 0x2020202020202020u;

inline uint64_t mix_word(uint64_t h, uint64_t word) {
  return (h ^ word) * kMix;
}

inline uint32_t mixed_hash(uint64_t h) {
  h ^= h >> 32;
  h *= kMix;
  return static_cast<uint32_t>(h >> 32);
}

// The hash a word at a time of `name`, whose last 1 to 7 bytes `last_word(rest)`
// gives as the low bytes of a word (whatever lies above them is masked off): the
// one rule of the list's names and of the padded names looked up in it.
template <class LastWord>
inline uint32_t words_hash(std::string_view name, LastWord&& last_word) {
  uint64_t h = name.size() * kMix;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + i, 8);
    h = mix_word(h, word | kCaseBits);
  }
  if (const size_t rest = name.size() - i; rest != 0) {
    h = mix_word(h, (last_word(rest) | kCaseBits) & ((uint64_t{1} << (8 * rest)) - 1));
  }
  return mixed_hash(h);
}

// The hash of a padded name, whose last bytes are read as a whole word; defined
// here, as the scan asks it for every user.
inline uint32_t padded_word_hash(std::string_view name) {
  return words_hash(name, [name](size_t rest) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + name.size() - rest, 8);
    return word;
  });
}

// The filter's word for a hash (its high bits, as the table's slot takes the low
// ones) and the two bits in it (one from the hash's top bits, one from its product
// with an odd number): both set for every name of the list.
inline size_t filter_word(const ExemptList& list, uint32_t hash) {
  return (hash >> 12) & list.filter_mask;
}
inline uint32_t filter_bits(uint32_t hash) {
  return uint32_t{1} << (hash >> 27) |
         uint32_t{1} << (static_cast<uint32_t>(hash * 0x9E3779B1u) >> 27);
}

// Whether the filter lets a name of this hash through to the table.
inline bool filter_passes(const ExemptList& list, uint32_t hash) {
  const uint32_t bits = filter_bits(hash);
  return (list.filter[filter_word(list, hash)] & bits) == bits;
}

// Whether the table holds the name, which the filter let through.
bool in_table(const ExemptList& list, std::string_view name, uint32_t hash);

}  // namespace exempt_detail

// The same answer as for `username.text`.
inline bool is_exempt_user(const ExemptList& list, PaddedName username) {
  if constexpr (budget::kQuickPaths) {
    if (list.filter.empty()) {
      return false;
    }
    const uint32_t hash = exempt_detail::padded_word_hash(username.text);
    return exempt_detail::filter_passes(list, hash) &&
           exempt_detail::in_table(list, username.text, hash);
  } else {
    return is_exempt_user(list, username.text);
  }
}

}  // namespace vordale
