// Any bytes as VORDALE.CFG: the values stay within their ranges and no line end,
// NUL or Ctrl-Z ever reaches one of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "site/config.h"

namespace {

bool clean(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0\x1a", 4)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vordale::Config c = vordale::parse_config(bytes);
  FUZZ_CHECK(c.outlines >= 0 && c.outlines <= 3);
  FUZZ_CHECK(c.zero_to_zero == vordale::ZeroTransfer::kToBadLevel ||
             c.zero_to_zero == vordale::ZeroTransfer::kToGoodLevel ||
             c.zero_to_zero == vordale::ZeroTransfer::kKeepLevel);
  FUZZ_CHECK(c.filename == c.filepath + "SFUSERS.DAT");
  FUZZ_CHECK(clean(c.filepath));
  for (size_t k = 0; k < c.bbs_lines.size(); ++k) {
    FUZZ_CHECK(c.bbs_lines[k].size() <= vordale::kFooterWidth);
    FUZZ_CHECK(clean(c.bbs_lines[k]));
    FUZZ_CHECK(static_cast<int>(k) < c.outlines || c.bbs_lines[k].empty());
  }
  return 0;
}
