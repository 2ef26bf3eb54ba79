// The lines a failure adds on standard error, after its fixed message on standard
// output: "vordale: WHAT: REASON", with the full path and the host's own words.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace vordale {

// "vordale: WHAT: REASON". A path comes from the board's own files (line 1 of
// VORDALE.CFG), so every byte below 0x20 and 0x7F is written as "\xNN": no byte of
// it can act on the terminal that shows standard error. A Windows path's "\" stays.
std::string diagnostic_line(std::string_view what, std::string_view reason);

// Writes the diagnostic of a failed host call.
void report(ErrorOutput& err, const Status& failure);

// Writes "vordale: WHAT: REASON" for a failure the run itself found.
void report(ErrorOutput& err, std::string_view what, std::string_view reason);

}  // namespace vordale
