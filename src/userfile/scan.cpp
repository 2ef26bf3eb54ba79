#include "userfile/scan.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/budget.h"

namespace vordale {

namespace {
// Each piece read back over zero bytes at a file's end.
constexpr size_t kTailBytes = budget::kJournalTailBytes;

// Writes `bytes` at `offset`, one byte at a time when the host takes fewer.
size_t write_some(UserFileHandle& file, int64_t offset, std::span<const uint8_t> bytes,
                  Status& failure) {
  size_t done = 0;
  while (done < bytes.size()) {
    Result<size_t> took =
        file.write_at(offset + static_cast<int64_t>(done), bytes.subspan(done));
    if (!took.ok()) {
      failure = took.status();
      return done;
    }
    if (*took == 0) {
      failure = Status::failed("", "no byte written");
      return done;
    }
    done += *took;
  }
  return done;
}

}  // namespace

namespace scan_detail {

Filled read_fully(UserFileHandle& file, int64_t offset, std::span<uint8_t> buffer) {
  Filled filled;
  while (filled.bytes < buffer.size()) {
    Result<size_t> got = file.read_at(offset + static_cast<int64_t>(filled.bytes),
                                      buffer.subspan(filled.bytes));
    if (!got.ok()) {
      filled.failure = got.status();
      break;
    }
    if (*got == 0) {
      break;
    }
    filled.bytes += *got;
  }
  return filled;
}

size_t block_size_for(const Result<int64_t>& size_at_start, size_t block_records) {
  const size_t block_size = block_records * kRecordSize;
  if (size_at_start.ok() && *size_at_start >= 0 &&
      static_cast<uint64_t>(*size_at_start) < block_size) {
    const size_t records = static_cast<size_t>(*size_at_start) / kRecordSize + 1;
    return records * kRecordSize;
  }
  return block_size;
}

}  // namespace scan_detail

Reread reread_user_record(UserFileHandle& file, int64_t record_number,
                          std::span<uint8_t, kRecordSize> record) {
  const scan_detail::Filled got =
      scan_detail::read_fully(file, record_offset(record_number), record);
  if (!got.failure.ok()) {
    return {RecordRead::kFailed, got.failure};
  }
  return {got.bytes == kRecordSize ? RecordRead::kWhole : RecordRead::kGone, Status()};
}

Reread reread_without_stop(UserFileHandle& file, int64_t record_number,
                           std::span<uint8_t, kRecordSize> record,
                           const Interrupts& interrupts) {
  for (;;) {
    const uint64_t before = interrupts.continued();
    Reread got = reread_user_record(file, record_number, record);
    got.continued = before;
    if (got.state != RecordRead::kWhole || interrupts.continued() == before) {
      return got;
    }
  }
}

namespace {

// Whether record N is still whole after a write to its level; when the write made
// the file's end, the file is cut back so nothing of it stays.
bool still_whole_after_write(UserFileHandle& file, int64_t record_number,
                             Status& failure) {
  const Result<int64_t> size = file.size();
  if (!size.ok() || *size >= record_offset(record_number) + int64_t{kRecordSize}) {
    return true;
  }
  const int64_t at = level_offset(record_number);
  if (*size > at && *size <= at + 2) {
    // Back over the zeros the write left past the board's cut (a hole, which a disk
    // shows from a whole block on) to the end of the last record before the written
    // one that holds anything: a cut at a record's end is restored exactly. Where
    // the build has no room for the search, to the hole's start or the record's.
    int64_t back_to = std::min(record_offset(record_number), file.hole_start_before(at));
    if constexpr (budget::kCutBackOverZeros) {
      if (const Result<int64_t> data_end = end_of_data_before(file, back_to);
          data_end.ok()) {
        const int64_t records =
            (*data_end + int64_t{kRecordSize} - 1) / int64_t{kRecordSize};
        back_to = std::min(back_to, record_offset(records + 1));
      }
    }
    failure = file.cut_to(back_to);
  }
  return false;
}

}  // namespace

LevelWritten write_user_level(UserFileHandle& file, int64_t record_number, int16_t level,
                              int16_t old_level) {
  const std::array<uint8_t, 2> bytes = encode_le16(level);
  const int64_t at = level_offset(record_number);
  LevelWritten written;
  const size_t done = write_some(file, at, bytes, written.failure);
  if (done == bytes.size()) {
    if (!still_whole_after_write(file, record_number, written.failure)) {
      written.state = LevelWrite::kCut;
    }
    return written;
  }
  written.state = LevelWrite::kFailed;
  if (done == 0) {
    return written;
  }
  // The first byte is new, the second old: the first is put back.
  const std::array<uint8_t, 2> old_bytes = encode_le16(old_level);
  Status ignored;
  if (write_some(file, at, std::span(old_bytes).first(1), ignored) != 1) {
    written.state = LevelWrite::kTorn;
  }
  return written;
}

Result<int64_t> end_of_data_before(UserFileHandle& file, int64_t offset) {
  std::array<uint8_t, kTailBytes> piece{};
  int64_t end = std::min(offset, file.hole_start_before(offset));
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(piece.size()));
    const scan_detail::Filled got = scan_detail::read_fully(
        file, from, std::span(piece).first(static_cast<size_t>(end - from)));
    if (!got.failure.ok()) {
      return got.failure;
    }
    for (size_t i = got.bytes; i-- > 0;) {
      if (piece[i] != 0) {
        return from + static_cast<int64_t>(i) + 1;
      }
    }
    end = std::min(from, file.hole_start_before(from));
  }
  return int64_t{0};
}

int64_t first_missing_record(int64_t size) {
  return size / static_cast<int64_t>(kRecordSize) + 1;
}

}  // namespace vordale
