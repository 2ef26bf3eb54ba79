// The bulletin as it is assembled during the run: an append-only list of lines, each
// stored as the bulletin file holds it (its bytes with every LF written as CR LF, then
// CR LF), packed back to back in blocks that are never moved. The blocks in order are
// the bulletin's bytes, so writing the file copies nothing. A large board costs its
// text, never a reallocation of everything stored.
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

  size_t total_lines() const { return lines_; }

  // Hands every block of stored bytes, in order, to `write`: the whole bulletin.
  // Stops at the first block `write` refuses and returns false.
  bool for_each_block(const std::function<bool(std::string_view)>& write) const;

  // The bulletin's size in bytes.
  uint64_t pool_bytes() const { return pool_bytes_; }

 private:
  std::vector<std::string> blocks_;  // each never grows past its first reserve
  size_t lines_ = 0;
  uint64_t pool_bytes_ = 0;
};

}  // namespace vordale
