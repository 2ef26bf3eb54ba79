#include "text/dos_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/budget.h"

namespace vordale {

namespace {

constexpr char kCtrlZ = '\x1a';

// Where the run of bytes above Ctrl-Z from `i` on ends: none of them ends a line or
// the text, so a line takes them all at once. Eight bytes at a time: a byte below
// 0x1B borrows in `word - 0x1B...`, and the lowest byte so marked is the first one
// (a borrow only runs upwards).
size_t plain_run_end(std::string_view chunk, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  for (; i + 8 <= chunk.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, chunk.data() + i, 8);
    const uint64_t low = (word - kOnes * (kCtrlZ + 1)) & ~word & (kOnes * 0x80);
    if (low != 0) {
      return i + static_cast<size_t>(std::countr_zero(low)) / 8;
    }
  }
  while (i < chunk.size() && static_cast<uint8_t>(chunk[i]) > kCtrlZ) {
    ++i;
  }
  return i;
}

}  // namespace

DosLineReader::DosLineReader(std::string_view bytes) : rest_(bytes) {
  const size_t eof = rest_.find(kCtrlZ);
  if (eof != std::string_view::npos) {
    rest_ = rest_.substr(0, eof);
  }
}

bool DosLineReader::read_line(std::string& line) {
  line.clear();
  // A CR standing alone at the end is dropped, so it is no character of a line.
  size_t start = 0;
  while (start < rest_.size() && rest_[start] == '\r') {
    ++start;
  }
  if (start == rest_.size()) {
    rest_ = {};
    return false;
  }
  const size_t lf = rest_.find('\n');
  const std::string_view raw = rest_.substr(0, lf);
  rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);

  bool ended = false;  // a NUL ends the text; the rest of the line is passed over
  for (const char c : raw) {
    if (c == '\0') {
      ended = true;
    }
    if (!ended && c != '\r') {
      line.push_back(c);
    }
  }
  return true;
}

bool DosLineSplitter::take(std::string_view chunk) {
  size_t i = 0;
  while (i < chunk.size()) {
    if (done_) {
      return false;
    }
    if (pending_ && (ended_ || text_.size() >= keep_)) {
      // Nothing more of this line is kept: only its end, or the file's, matters, so
      // a line of any length is passed over at the speed of a search.
      const size_t stop = std::min(chunk.find('\n', i), chunk.find(kCtrlZ, i));
      const size_t to = std::min(stop, chunk.size());
      if (!ended_) {
        const size_t first = chunk.find_first_not_of('\r', i);
        if (first < to) {
          if (chunk[first] == '\0') {
            ended_ = true;
          } else {
            longer_ = true;
          }
        }
      }
      i = to;
      if (i == chunk.size()) {
        break;
      }
    }
    const char c = chunk[i++];
    switch (c) {
      case kCtrlZ:
        finish();
        done_ = true;
        return false;
      case '\r':
        break;
      case '\n':
        end_line();
        break;
      case '\0':
        ended_ = true;
        pending_ = true;
        break;
      default:
        pending_ = true;
        if (ended_) {
          break;
        }
        if constexpr (budget::kQuickPaths) {
          // This character and the plain ones after it.
          const size_t to = plain_run_end(chunk, i);
          const size_t run = to - (i - 1);
          const size_t room = keep_ - std::min(keep_, text_.size());
          text_.append(chunk.data() + i - 1, std::min(run, room));
          longer_ = longer_ || run > room;
          i = to;
          break;
        }
        if (text_.size() < keep_) {
          text_.push_back(c);
        } else {
          longer_ = true;
        }
        break;
    }
  }
  return !done_;
}

void DosLineSplitter::finish() {
  if (pending_ && !done_) {
    end_line();
  }
  done_ = true;
}

void DosLineSplitter::end_line() {
  if (!sink_(text_, longer_)) {
    done_ = true;
  }
  text_.clear();
  longer_ = false;
  ended_ = false;
  pending_ = false;
}

void append_dos_text(std::string& out, std::string_view text) {
  // Most texts are one line, or one line and its end.
  const char* from = text.data();
  const char* const end = from + text.size();
  while (from != end) {
    const auto* lf = static_cast<const char*>(
        std::memchr(from, '\n', static_cast<size_t>(end - from)));
    if (lf == nullptr) {
      out.append(from, end);
      return;
    }
    out.append(from, lf);
    out.push_back('\r');
    out.push_back('\n');
    from = lf + 1;
  }
}

}  // namespace vordale
