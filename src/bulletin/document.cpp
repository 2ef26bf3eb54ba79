#include "bulletin/document.h"

#include <algorithm>

#include "platform/budget.h"
#include "text/dos_text.h"

namespace vordale {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

size_t append_bulletin_line(std::string& bytes, std::string_view text) {
  const size_t start = bytes.size();
  append_dos_text(bytes, text);
  bytes.push_back('\r');
  bytes.push_back('\n');
  return bytes.size() - start;
}

void Document::append_doc_line(std::string_view text) {
  // At most every byte an LF written as two, and the line end.
  const size_t most = 2 * text.size() + kLineEnd.size();
  if (blocks_.empty() || blocks_.back().size() + most > blocks_.back().capacity()) {
    std::string block;
    block.reserve(std::max(budget::kDocumentBlockBytes, most));
    blocks_.push_back(std::move(block));
  }
  pool_bytes_ += append_bulletin_line(blocks_.back(), text);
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
