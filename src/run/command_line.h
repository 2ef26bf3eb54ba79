// The command line: VORDALE level good bad ratio, and the usage screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vordale {

// Decimal conversion: leading white space skipped, one optional sign, digits up to
// the first non-digit; no digits give 0. The value is reduced modulo 65536 into
// -32768..32767 however many digits follow.
int16_t convert_argument(std::string_view text);

// The words that ask for the usage screen as a successful run.
bool is_help_word(std::string_view text);

// The usage screen, with "\n" line ends; `version` is the padded version text.
std::string usage_screen(std::string_view version);

}  // namespace vordale
