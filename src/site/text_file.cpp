#include "site/text_file.h"

#include <memory>
#include <vector>

namespace vordale {

namespace {
// A text file is read 32 KiB at a time; a build for a small memory (DOS, 64 KB of
// data) reads 512 bytes at a time.
#ifdef VORDALE_SMALL_MEMORY
constexpr size_t kChunkBytes = 512;
#else
constexpr size_t kChunkBytes = size_t{32} << 10;
#endif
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
