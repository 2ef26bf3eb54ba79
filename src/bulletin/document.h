// The bulletin as it is assembled during the run: an append-only list of lines, each
// stored as the bulletin file holds it (its bytes with every LF written as CR LF, then
// CR LF), packed back to back in blocks that are never moved. A line is found by its
// index; the blocks in order are the bulletin's bytes, so writing the file copies
// nothing. A large board costs its text and a small index, never a reallocation of
// everything stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vordale {

class Document {
 public:
  // Stores `text` as the next line.
  void append_doc_line(std::string_view text);

  size_t total_lines() const { return starts_.size(); }

  // Line i, 0 <= i < total_lines(), as stored: without its closing CR LF, with any LF
  // of its own already written as CR LF.
  std::string_view line(size_t i) const;

  // Hands every block of stored bytes, in order, to `write`: the whole bulletin.
  // Stops at the first block `write` refuses and returns false.
  bool for_each_block(const std::function<bool(std::string_view)>& write) const;

  // The bulletin's size in bytes.
  uint64_t pool_bytes() const { return pool_bytes_; }

 private:
  struct Block {
    std::string bytes;  // never grows past its first reserve
    size_t first_line;
  };
  std::vector<Block> blocks_;
  std::vector<uint32_t> starts_;  // where each line starts inside its block
  uint64_t pool_bytes_ = 0;
};

}  // namespace vordale
