#include "bulletin/document.h"

#include <algorithm>

#include "text/dos_text.h"

namespace vordale {

namespace {
// A build for a small memory (DOS, 64 KB of data) stores in blocks of 2 KiB.
#ifdef VORDALE_SMALL_MEMORY
constexpr size_t kBlockBytes = size_t{2} << 10;
#else
constexpr size_t kBlockBytes = size_t{1} << 20;
#endif
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

void Document::append_doc_line(std::string_view text) {
  // At most every byte an LF written as two, and the line end.
  const size_t most = 2 * text.size() + kLineEnd.size();
  if (blocks_.empty() || blocks_.back().size() + most > blocks_.back().capacity()) {
    std::string block;
    block.reserve(std::max(kBlockBytes, most));
    blocks_.push_back(std::move(block));
  }
  std::string& bytes = blocks_.back();
  const size_t start = bytes.size();
  append_dos_text(bytes, text);
  bytes.append(kLineEnd);
  pool_bytes_ += bytes.size() - start;
  ++lines_;
}

bool Document::for_each_block(const std::function<bool(std::string_view)>& write) const {
  for (const std::string& block : blocks_) {
    if (!write(block)) {
      return false;
    }
  }
  return true;
}

}  // namespace vordale
