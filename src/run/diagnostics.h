// The lines a failure adds on standard error, after its fixed message on standard
// output: "vordale: WHAT: REASON", with the full path and the host's own words.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace vordale {

// "vordale: WHAT: REASON", in ASCII. A path comes from the board's own files (line 1
// of VORDALE.CFG) and a reason from the host, so every byte of them outside
// 0x20-0x7E, and "\" itself, is written as "\xNN" (upper-case hex, as the journal
// writes names): no byte can act on the terminal that shows standard error, and
// the line reads the same in any character set.
std::string diagnostic_line(std::string_view what, std::string_view reason);

// `text` by the same rule, for a line of another program's (the nightly job's).
std::string ascii_text(std::string_view text);

// Writes the diagnostic of a failed host call.
void report(ErrorOutput& err, const Status& failure);

// Writes "vordale: WHAT: REASON" for a failure the run itself found.
void report(ErrorOutput& err, std::string_view what, std::string_view reason);

}  // namespace vordale
