#include "userfile/scan.h"

#include <vector>

namespace vordale {

namespace {
// About 1 MiB, and a whole number of records so no record straddles two blocks. A
// build for a small memory (DOS, 64 KB of data) reads 8 records at a time.
#ifdef VORDALE_SMALL_MEMORY
constexpr size_t kRecordsPerBlock = 8;
#else
constexpr size_t kRecordsPerBlock = 3328;
#endif
constexpr size_t kBlockSize = kRecordsPerBlock * kRecordSize;

struct Filled {
  size_t bytes = 0;     // delivered before the end or a failure
  bool failed = false;  // a read failed
};

// Fills `buffer` from `offset`; a read that delivers less is tried again until the
// end of the file.
Filled read_fully(UserFileHandle& file, int64_t offset, std::span<uint8_t> buffer) {
  Filled filled;
  while (filled.bytes < buffer.size()) {
    const int64_t got = file.read_at(offset + static_cast<int64_t>(filled.bytes),
                                     buffer.subspan(filled.bytes));
    if (got < 0) {
      filled.failed = true;
      break;
    }
    if (got == 0) {
      break;
    }
    filled.bytes += static_cast<size_t>(got);
  }
  return filled;
}

}  // namespace

ScanResult scan_user_file(UserFileHandle& file, const RecordVisitor& visit) {
  ScanResult result;
  const int64_t size_at_start = file.size();
  std::vector<uint8_t> block(kBlockSize);
  int64_t offset = 0;
  for (;;) {
    const Filled got = read_fully(file, offset, block);
    const size_t filled = got.bytes;
    result.read_failed = got.failed;
    const size_t whole = filled / kRecordSize;
    for (size_t i = 0; i < whole; ++i) {
      const ScanStep step = visit(
          result.records + 1, RecordBytes(block.data() + i * kRecordSize, kRecordSize));
      ++result.records;
      if (step == ScanStep::kStop) {
        result.stopped = true;
        return result;
      }
    }
    if (result.read_failed) {
      return result;
    }
    if (filled < block.size()) {
      const int64_t end = offset + static_cast<int64_t>(filled);
      if (end < size_at_start) {
        result.cut_before = result.records + 1;
      } else {
        result.partial_bytes = filled % kRecordSize;
      }
      return result;
    }
    offset += static_cast<int64_t>(filled);
  }
}

RecordRead reread_user_record(UserFileHandle& file, int64_t record_number,
                              std::span<uint8_t, kRecordSize> record) {
  const Filled got = read_fully(file, record_offset(record_number), record);
  if (got.failed) {
    return RecordRead::kFailed;
  }
  return got.bytes == kRecordSize ? RecordRead::kWhole : RecordRead::kGone;
}

bool write_user_level(UserFileHandle& file, int64_t record_number, int16_t level) {
  const std::array<uint8_t, 2> bytes = encode_le16(level);
  return file.write_at(level_offset(record_number), bytes);
}

}  // namespace vordale
