/*
 * Splits the tail in one pass that ends at a CR or the counted length; the test for a cut line is
 * separate.
 */
#include "platform/dos/command_tail.h"

namespace vordale::dos {

std::vector<std::string> split_command_tail(std::span<const uint8_t, 128> tail) {
  // A length byte of 200 counts as 127, so no index passes the 128 bytes.
  const size_t length = tail[0] < 127 ? tail[0] : 127;
  const auto separates = [](uint8_t c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> words;
  size_t i = 1;
  const size_t end = 1 + length;
  while (i < end) {
    while (i < end && separates(tail[i])) {
      ++i;
    }
    if (i == end || tail[i] == '\r') {
      break;
    }
    std::string word;
    bool quoted = false;
    for (; i < end && tail[i] != '\r' && (quoted || !separates(tail[i])); ++i) {
      // Quotes are dropped and may open mid-word: a"b c"d gives ab cd.
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        word.push_back(static_cast<char>(tail[i]));
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool command_tail_whole(std::span<const uint8_t, 128> tail) {
  const size_t length = tail[0];
  // Testing the length first keeps the index within the tail.
  return length < 126 && tail[1 + length] == '\r';
}

}  // namespace vordale::dos
