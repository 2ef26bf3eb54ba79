// Journal texts as tests edit them: the checks at the lines' ends left out to compare
// or change a text, and put back to hand a journal to the undo.
#pragma once

#include <cstdint>
#include <string>

#include "undo/journal.h"

namespace vordale::testing {

inline std::string without_checks(const std::string& journal) {
  // " CRC " and eight upper-case hex digits right before a CR LF.
  constexpr size_t kCheck = 13;
  const auto is_check = [&journal](size_t at) {
    if (journal.compare(at, 5, " CRC ") != 0) {
      return false;
    }
    for (size_t k = at + 5; k < at + kCheck; ++k) {
      const char c = journal[k];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  };
  std::string out;
  size_t from = 0;
  for (size_t end = journal.find("\r\n"); end != std::string::npos;
       end = journal.find("\r\n", end + 2)) {
    const bool checked = end >= kCheck && end - kCheck >= from && is_check(end - kCheck);
    out.append(journal, from, (checked ? end - kCheck : end) - from);
    out += "\r\n";
    from = end + 2;
  }
  out.append(journal, from, std::string::npos);
  return out;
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
