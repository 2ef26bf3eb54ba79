// The bulletin as it is assembled during the run: an append-only list of lines,
// each a copy packed behind the previous one with its terminator, read back by index.
// The pool grows in fixed blocks that are never moved, so a large board costs its
// text and a small index, never a reallocation of everything stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vordale {

class Document {
 public:
  // Stores a copy of `text` as the next line. `text` holds no NUL.
  void append_doc_line(std::string_view text);

  size_t total_lines() const { return starts_.size(); }

  // Line i, 0 <= i < total_lines().
  std::string_view line(size_t i) const;

  // Bytes in use, one terminator a line included.
  uint64_t pool_bytes() const { return pool_bytes_; }

 private:
  struct Block {
    std::string bytes;  // lines, each followed by a NUL; never grows past its reserve
    size_t first_line;
  };
  std::vector<Block> blocks_;
  std::vector<uint32_t> starts_;  // where each line starts inside its block
  uint64_t pool_bytes_ = 0;
};

}  // namespace vordale
