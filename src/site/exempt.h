// EXEMPT.TXT: the users the ratio policy leaves alone, one name a line. A line is
// taken whole (its spaces belong to the name, a blank line is an empty name) and
// names compare ignoring the case of A to Z only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kExemptFileName = "EXEMPT.TXT";

struct ExemptList {
  // Every name with A to Z folded to a to z, so a lookup costs one hash.
  std::unordered_set<std::string> keys;
};

// The name with A to Z folded to a to z and every other byte kept.
std::string fold_name(std::string_view name);

// Reads the list from the bytes of EXEMPT.TXT.
ExemptList parse_exempt_list(std::string_view bytes);

// Loads EXEMPT.TXT from the current directory; nothing when it cannot be opened.
std::optional<ExemptList> load_exempt_list(FileSystem& files);

bool is_exempt_user(const ExemptList& list, std::string_view username);

}  // namespace vordale
