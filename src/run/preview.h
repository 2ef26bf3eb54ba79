// The preview (vordale -n level good bad ratio): the run with its writes switched
// off, which adds lines beginning " DRY RUN: " to say how VORDALE.CFG was read and
// what a real run would change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/config.h"
#include "site/exempt.h"

namespace vordale {

inline constexpr std::string_view kPreviewFirstLine =
    " DRY RUN: NOTHING WILL BE WRITTEN.\n";

// The words that ask for a preview, as the first argument.
bool is_preview_word(std::string_view text);

// How the configuration was understood, one " DRY RUN: " line a setting (each
// ending in "\n"): the user file's full path, the exemption list, the bulletin,
// counts in listings, users without transfers and the footer lines, with every
// default named along with the line that gave it.
std::vector<std::string> describe_config(const Config& config,
                                         const std::optional<ExemptList>& exempt,
                                         std::string_view user_file_path);

// What the run did, as the preview counts it.
struct PreviewCounts {
  int64_t upgraded = 0;
  int64_t degraded = 0;
  int64_t left = 0;  // remains at its level, or listed
  int64_t exempt = 0;
};

// What a real run would have changed and whether it would write VORDALE.BBS (with
// `bulletin_lines` lines).
std::vector<std::string> describe_outcome(const PreviewCounts& counts, bool listing,
                                          bool bulletin_on, bool interrupted,
                                          size_t bulletin_lines);

// The last preview line when the user file cannot be written.
inline constexpr std::string_view kPreviewWouldStopAtOpen =
    " DRY RUN: SFUSERS.DAT cannot be written: a real run would stop at its open, with "
    "\"ERROR OPENING FILE!!!\" and status 4.\n";

}  // namespace vordale
