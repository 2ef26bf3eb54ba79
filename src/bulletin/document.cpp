#include "bulletin/document.h"

#include <algorithm>

#include "text/dos_text.h"

namespace vordale {

namespace {
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

void Document::append_doc_line(std::string_view text) {
  // At most every byte an LF written as two, and the line end.
  const size_t most = 2 * text.size() + kLineEnd.size();
  if (blocks_.empty() ||
      blocks_.back().bytes.size() + most > blocks_.back().bytes.capacity()) {
    Block block{.bytes = {}, .first_line = starts_.size()};
    block.bytes.reserve(std::max(kBlockBytes, most));
    blocks_.push_back(std::move(block));
  }
  std::string& bytes = blocks_.back().bytes;
  const size_t start = bytes.size();
  starts_.push_back(static_cast<uint32_t>(start));
  append_dos_text(bytes, text);
  bytes.append(kLineEnd);
  pool_bytes_ += bytes.size() - start;
}

std::string_view Document::line(size_t i) const {
  // The last block whose first line is not after i holds line i.
  const auto next = std::upper_bound(
      blocks_.begin(), blocks_.end(), i,
      [](size_t index, const Block& block) { return index < block.first_line; });
  const Block& block = *(next - 1);
  const bool last_in_block =
      i + 1 == starts_.size() || (next != blocks_.end() && i + 1 == next->first_line);
  const size_t end = last_in_block ? block.bytes.size() : starts_[i + 1];
  return std::string_view(block.bytes)
      .substr(starts_[i], end - kLineEnd.size() - starts_[i]);
}

bool Document::for_each_block(const std::function<bool(std::string_view)>& write) const {
  for (const Block& block : blocks_) {
    if (!write(block.bytes)) {
      return false;
    }
  }
  return true;
}

}  // namespace vordale
