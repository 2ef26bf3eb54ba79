// A user's name as the program prints it. Callers choose their own names, and the
// lines that carry them reach terminals raw (through `| tee`, `less -R`, the
// bulletin the board shows its callers), so no byte of a name may act as a control:
// each byte below 0x20 and the byte 0x7F is printed as '?'. One byte stays one byte,
// so a line keeps its length and its centring; 0x80-0xFF are CP437 letters and stay.
#pragma once

#include <string>
#include <string_view>

namespace vordale {

// The byte as a name prints it: '?' for a control byte (below 0x20, 0x7F).
constexpr char printed_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? '?' : c;
}

// Appends `name` to `out` as it is printed.
void append_printed_name(std::string& out, std::string_view name);

// `name` as it is printed.
std::string printed_name(std::string_view name);

}  // namespace vordale
