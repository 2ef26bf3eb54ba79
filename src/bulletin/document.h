// The bulletin's lines as the run makes them, in order: `BulletinLines` is where
// they go (the bulletin file as it is written, or a store). `Document` is the store:
// each line kept as the bulletin file holds it (its bytes with every LF written as
// CR LF, then CR LF), packed back to back in blocks that are never moved, so the
// blocks in order are the bulletin's bytes. It is used only where the whole
// bulletin must be known before a byte of it is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vordale {

class BulletinLines {
 public:
  virtual ~BulletinLines() = default;
  // Adds `text` as the next line.
  virtual void append_doc_line(std::string_view text) = 0;
  // Adds `text`, which holds no LF, as the next line: the same as
  // append_doc_line(text), quicker where the lines need not be looked through.
  virtual void append_one_line(std::string_view text) = 0;
  virtual size_t total_lines() const = 0;
};

// Appends `text` to `bytes` as the bulletin file holds a line; the bytes appended.
size_t append_bulletin_line(std::string& bytes, std::string_view text);

class Document final : public BulletinLines {
 public:
  void append_doc_line(std::string_view text) override;
  void append_one_line(std::string_view text) override { append_doc_line(text); }
  size_t total_lines() const override { return lines_; }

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
