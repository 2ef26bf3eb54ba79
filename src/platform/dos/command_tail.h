// The DOS command line as the program's words. DOS hands a program one text, the
// command tail (at most 127 bytes after its length byte, ended by CR); how it is
// split into words is the program's own business.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vordale::dos {

// The words of a command tail (its length byte first): spaces and tabs separate,
// and a text in double quotes is one word, so `""` is an empty word.
std::vector<std::string> split_command_tail(std::span<const uint8_t, 128> tail);

}  // namespace vordale::dos
