#include "userfile/scan.h"

#include <vector>

namespace vordale {

namespace {
// About 1 MiB, and a whole number of records so no record straddles two blocks.
constexpr size_t kRecordsPerBlock = 3328;
constexpr size_t kBlockSize = kRecordsPerBlock * kRecordSize;
}  // namespace

ScanResult scan_user_file(UserFileHandle& file, const RecordVisitor& visit) {
  ScanResult result;
  std::vector<uint8_t> block(kBlockSize);
  int64_t offset = 0;
  for (;;) {
    // Fill the block; a read that delivers less is tried again until the end.
    size_t filled = 0;
    while (filled < block.size()) {
      const int64_t got = file.read_at(offset + static_cast<int64_t>(filled),
                                       std::span<uint8_t>(block).subspan(filled));
      if (got < 0) {
        result.read_failed = true;
        break;
      }
      if (got == 0) {
        break;
      }
      filled += static_cast<size_t>(got);
    }
    const size_t whole = filled / kRecordSize;
    for (size_t i = 0; i < whole; ++i) {
      visit(result.records + 1, RecordBytes(block.data() + i * kRecordSize, kRecordSize));
      ++result.records;
    }
    if (result.read_failed) {
      return result;
    }
    if (filled < block.size()) {
      result.partial_bytes = filled % kRecordSize;
      return result;
    }
    offset += static_cast<int64_t>(filled);
  }
}

bool write_user_level(UserFileHandle& file, int64_t record_number, int16_t level) {
  const std::array<uint8_t, 2> bytes = encode_le16(level);
  return file.write_at(level_offset(record_number), bytes);
}

}  // namespace vordale
