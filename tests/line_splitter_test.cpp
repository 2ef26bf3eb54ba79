// The nightly job's reading of a program's output, line by line.
#include "nightly/line_splitter.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale::nightly {
namespace {

// A line may arrive split over several take() calls and end in CR LF or a bare LF; finish() hands
// on a last line that has no end.
TEST(LineSplitter, LinesWithoutTheirEndsWhateverThePiecesTheyComeIn) {
  std::vector<std::string> got;
  const std::function<void(std::string_view)> keep = [&got](std::string_view line) {
    got.emplace_back(line);
  };
  LineSplitter lines(keep);
  lines.take(" DRY RUN: WARN");
  lines.take("ING: one\r\nplain\n\r\nlast with");
  lines.take("out an end");
  lines.finish();
  EXPECT_EQ((std::vector<std::string>{" DRY RUN: WARNING: one", "plain", "",
                                      "last without an end"}),
            got);
  got.clear();
  // No line end and no finish() here: one byte over kMaxLine is enough to get a single piece
  // handed on.
  lines.take(std::string(LineSplitter::kMaxLine + 1, 'x'));
  EXPECT_EQ(1u, got.size()) << "a line past the buffer is handed on in pieces";
}

}  // namespace
}  // namespace vordale::nightly
