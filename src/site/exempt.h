// EXEMPT.TXT: the users the ratio policy leaves alone, one name a line. A line is
// taken whole (its spaces belong to the name, a blank line is an empty name) and
// names compare ignoring the case of A to Z only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // One bit per hash value modulo its size (16 bits or more per name): a name whose
  // bit is clear is on no list, found in a table small enough to stay in the cache.
  std::vector<uint64_t> filter;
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

// The same answer as for `username.text`.
bool is_exempt_user(const ExemptList& list, PaddedName username);

}  // namespace vordale
