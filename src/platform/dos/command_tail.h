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

// True when the tail is surely the whole command line. DOS passes a program at most
// 126 characters of it and cuts a longer one without a sign: some versions leave
// out the closing CR, others (DOSBox) put it after the 126th. So a tail that fills
// all 126 cannot be told from a cut one, and only a shorter one ended by CR is
// whole.
bool command_tail_whole(std::span<const uint8_t, 128> tail);

}  // namespace vordale::dos
