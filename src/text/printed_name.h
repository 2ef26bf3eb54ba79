// A user's name as the program prints it. Callers choose their own names, and the
// lines that carry them reach terminals raw (through `| tee`, `less -R`, the
// bulletin the board shows its callers), so no byte of a name may act as a control:
// each byte below 0x20 and the byte 0x7F is printed as '?'. One byte stays one byte,
// so a line keeps its length and its centring; 0x80-0xFF are CP437 letters and stay.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/budget.h"

namespace vordale {

// The byte as a name prints it: '?' for a control byte (below 0x20, 0x7F).
constexpr char printed_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ? '?' : c;
}

namespace printed_name_detail {
inline constexpr uint64_t kEachByte = 0x0101010101010101;
// The high bit of each byte of `word` that is a control byte, and no other. With the
// high bits cleared, adding 0x60 sets a byte's high bit when it is 0x20 or more and
// adding 1 when it is 0x7F, and neither carries into the next byte.
constexpr uint64_t control_bytes(uint64_t word) {
  constexpr uint64_t kHigh = kEachByte * 0x80;
  const uint64_t low = word & ~kHigh;
  return ~word & (~(low + kEachByte * 0x60) | (low + kEachByte)) & kHigh;
}
inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline void store_word(char* p, uint64_t word) {
  std::memcpy(p, &word, sizeof word);
}
}  // namespace printed_name_detail

// Writes `name` at `out` as it is printed (`out` has room for all of it); its end.
// Where the build has room, a name is copied and looked at eight bytes at a time
// (the last eight overlapping), and only a name that holds a control byte is then
// gone over byte by byte.
inline char* put_printed_name(char* out, std::string_view name) {
  const char* const from = name.data();
  const size_t size = name.size();
  if constexpr (budget::kQuickPaths) {
    using namespace printed_name_detail;
    uint64_t found = 1;  // three bytes at most: byte by byte
    if (size > 16) {
      found = 0;
      size_t at = 0;
      for (; at + 8 < size; at += 8) {
        const uint64_t word = load_word(from + at);
        found |= control_bytes(word);
        store_word(out + at, word);
      }
      const uint64_t last = load_word(from + size - 8);
      found |= control_bytes(last);
      store_word(out + size - 8, last);
    } else if (size >= 8) {
      const uint64_t first = load_word(from);
      const uint64_t last = load_word(from + size - 8);
      found = control_bytes(first) | control_bytes(last);
      store_word(out, first);
      store_word(out + size - 8, last);
    } else if (size >= 4) {
      uint32_t first;
      uint32_t last;
      std::memcpy(&first, from, 4);
      std::memcpy(&last, from + size - 4, 4);
      found = control_bytes(uint64_t{first} | uint64_t{last} << 32);
      std::memcpy(out, &first, 4);
      std::memcpy(out + size - 4, &last, 4);
    }
    if (found == 0) {
      return out + size;
    }
  }
  for (size_t i = 0; i < size; ++i) {
    out[i] = printed_name_byte(from[i]);
  }
  return out + size;
}

// Appends `name` to `out` as it is printed.
void append_printed_name(std::string& out, std::string_view name);

// `name` as it is printed.
std::string printed_name(std::string_view name);

}  // namespace vordale
