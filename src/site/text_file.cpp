/*
 * Reads a host file chunk by chunk into a splitter that keeps its state between chunks, so a line
 * cut by a chunk border still reaches the sink in one piece.
 */
#include "site/text_file.h"

#include <memory>
#include <vector>

#include "platform/budget.h"

namespace vordale {

namespace {
constexpr size_t kChunkBytes = budget::kTextChunkBytes;
}  // namespace

TextFileRead read_dos_lines(FileSystem& files, const std::string& path, size_t keep,
                            DosLineSplitter::Sink sink) {
  Result<std::unique_ptr<InputFile>> opened = files.open_input(path);
  if (!opened.ok()) {
    return {.status = opened.status(), .owner = std::nullopt};
  }
  InputFile& file = **opened;
  TextFileRead read{.status = Status::done(), .owner = file.owner()};
  DosLineSplitter splitter(keep, std::move(sink));
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    Result<size_t> got = file.read(chunk);
    if (!got.ok()) {
      // The sink may already have had lines from earlier chunks; the caller must discard them.
      read.status = got.status();
      return read;
    }
    if (*got == 0) {
      splitter.finish();
      return read;
    }
    if (!splitter.take(std::string_view(chunk.data(), *got))) {
      return read;
    }
  }
}

}  // namespace vordale
