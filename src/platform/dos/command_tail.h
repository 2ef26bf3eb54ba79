// The DOS command line as the program's words. DOS hands a program one text, the
// command tail (at most 127 bytes after its length byte, ended by CR); how it is
// split into words is the program's own business.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vordale::dos {

// The words of a command tail (its length byte first): spaces and tabs separate,
// and a text in double quotes is one word, so `""` is an empty word.
std::vector<std::string> split_command_tail(std::span<const uint8_t, 128> tail);

// True when the tail is the whole command line: DOS ends a tail of at most 126
// characters with CR, and cuts a longer one without a word, ending it elsewhere.
bool command_tail_whole(std::span<const uint8_t, 128> tail);

// Why a command line that DOS cut is refused.
inline constexpr std::string_view kCommandLineCut =
    " ERROR: THE COMMAND LINE IS LONGER THAN THE 126 CHARACTERS DOS PASSES ON!\n";

}  // namespace vordale::dos
