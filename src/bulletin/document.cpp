#include "bulletin/document.h"

#include <algorithm>

namespace vordale {

namespace {
constexpr size_t kBlockBytes = size_t{1} << 20;
}

void Document::append_doc_line(std::string_view text) {
  const size_t need = text.size() + 1;
  if (blocks_.empty() ||
      blocks_.back().bytes.size() + need > blocks_.back().bytes.capacity()) {
    Block block{.bytes = {}, .first_line = starts_.size()};
    block.bytes.reserve(std::max(kBlockBytes, need));
    blocks_.push_back(std::move(block));
  }
  std::string& bytes = blocks_.back().bytes;
  starts_.push_back(static_cast<uint32_t>(bytes.size()));
  bytes.append(text);
  bytes.push_back('\0');
  pool_bytes_ += need;
}

std::string_view Document::line(size_t i) const {
  // The last block whose first line is not after i holds line i.
  const auto it = std::upper_bound(
      blocks_.begin(), blocks_.end(), i,
      [](size_t index, const Block& block) { return index < block.first_line; });
  const Block& block = *(it - 1);
  const size_t start = starts_[i];
  const bool last_in_block =
      i + 1 == starts_.size() || (it != blocks_.end() && i + 1 == it->first_line);
  const size_t end = last_in_block ? block.bytes.size() - 1 : starts_[i + 1] - 1;
  return std::string_view(block.bytes).substr(start, end - start);
}

}  // namespace vordale
