// Journal texts as tests edit them: the checks at the lines' ends left out to compare
// or change a text, and put back to hand a journal to the undo.
#pragma once

#include <cstdint>
#include <regex>
#include <string>

#include "undo/journal.h"

namespace vordale::testing {

inline std::string without_checks(const std::string& journal) {
  return std::regex_replace(journal, std::regex(" CRC [0-9A-F]{8}\r\n"), "\r\n");
}

// A journal's text given without checks, with the check every line after the head
// carries; a last line without its CR LF stays as it is.
inline std::string rechecked(const std::string& plain) {
  std::string out;
  size_t at = 0;
  uint32_t crc = 0;
  for (int line = 1; at < plain.size(); ++line) {
    const size_t end = plain.find("\r\n", at);
    if (end == std::string::npos) {
      out += plain.substr(at);
      break;
    }
    const std::string text = plain.substr(at, end - at);
    at = end + 2;
    if (line <= 5) {
      out += text + "\r\n";
      crc = crc32_update(0, out);
    } else {
      append_journal_line(out, JournalFormat::kChecked, crc, text);
    }
  }
  return out;
}

}  // namespace vordale::testing
