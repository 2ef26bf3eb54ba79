// The user scan: every whole record of the user file once, in file order, and the
// in-place write of a new security level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/host.h"
#include "userfile/users.h"

namespace vordale {

// What a record's visit tells the scan.
enum class ScanStep { kGoOn, kStop };

// Why the scan ended.
enum class ScanEnd {
  kEndOfFile,   // every whole record was visited
  kStopped,     // a visit asked the scan to stop
  kCut,         // the file ended before the size it had when the scan began
  kReadFailed,  // the host failed a read
};

struct ScanResult {
  ScanEnd end = ScanEnd::kEndOfFile;
  int64_t records = 0;       // whole records visited
  size_t partial_bytes = 0;  // kEndOfFile: a trailing piece shorter than a record
  Status failure;            // kReadFailed: the host's reason
};

// Reads the file from its start to its end in blocks of `block_records` records
// (fewer for a smaller file; no record straddles two blocks) and hands every whole
// record to `visit(record_number, RecordBytes)` (numbers from 1), each block first
// to `before(first_record, std::span<const uint8_t>)` when given (a stop there ends
// the scan before any record of the block is visited), until a visit says stop. A
// trailing piece shorter than a record is not a record: it is only counted. The end
// of the scan is the end of the file as the reads find it; a file that ends before
// the size it had at the start was cut. A template, so the visit of every record is
// compiled into the loop.
template <class Visit, class Before>
ScanResult scan_user_file(UserFileHandle& file, size_t block_records, Visit&& visit,
                          Before&& before);

template <class Visit>
ScanResult scan_user_file(UserFileHandle& file, size_t block_records, Visit&& visit) {
  return scan_user_file(file, block_records, visit, nullptr);
}

// What a fresh read of one record found.
enum class RecordRead { kWhole, kGone, kFailed };

struct Reread {
  RecordRead state = RecordRead::kWhole;
  Status failure;  // kFailed: the host's reason
  // reread_without_stop: the interrupts' continued() the copy was read at.
  uint64_t continued = 0;
};

// Reads record N again, as the file holds it now, into `record`. kGone: the file no
// longer holds the whole record (it was cut).
Reread reread_user_record(UserFileHandle& file, int64_t record_number,
                          std::span<uint8_t, kRecordSize> record);

// The same, read again until no stop (Ctrl-Z, then fg) came during the read: while
// the program was stopped the board could have changed the record unseen, so the
// copy a level is written after is one read since the last continue.
Reread reread_without_stop(UserFileHandle& file, int64_t record_number,
                           std::span<uint8_t, kRecordSize> record,
                           const Interrupts& interrupts);

// How a level write ended.
enum class LevelWrite {
  kWritten,  // both bytes are the new level
  kFailed,   // the level is the old one (nothing written, or the written byte put back)
  kTorn,     // one byte new, one old, and the host would not take either back
  kCut,      // the record is no longer whole in the file: the board cut it
};

struct LevelWritten {
  LevelWrite state = LevelWrite::kWritten;
  Status failure;  // why the write, or the cut back after it, failed
};

// Writes `level` into record N, 2 bytes little-endian, nothing else. A host that
// takes only one byte is given the other; when it refuses that too, the old byte is
// written back, so a level is never left half old, half new.
//
// The board may cut the file in the instant between the caller's re-read and the
// write, which then lands past the new end and makes the file longer. So the size is
// looked at after the write: when the record is no longer whole the answer is kCut,
// and a write that made the file's end is cut back off (to the record's start, or to
// where the hole before it begins), so nothing of it stays.
LevelWritten write_user_level(UserFileHandle& file, int64_t record_number, int16_t level,
                              int16_t old_level);

// Where the file's last byte other than zero before `offset` ends (0 when there is
// none): runs of zero bytes are read back over, holes passed without reading them.
Result<int64_t> end_of_data_before(UserFileHandle& file, int64_t offset);

// The number of the first record that is not whole in a file of `size` bytes.
int64_t first_missing_record(int64_t size);

// ---- The scan's loop --------------------------------------------------------------

namespace scan_detail {

struct Filled {
  size_t bytes = 0;  // delivered before the end or a failure
  Status failure;    // a read failed
};

// Fills `buffer` from `offset`; a read that delivers less is tried again until the
// end of the file.
Filled read_fully(UserFileHandle& file, int64_t offset, std::span<uint8_t> buffer);

// The block to read the file in: `block_records` records, or fewer when the file as
// it stands is smaller (a small board costs a small block).
size_t block_size_for(const Result<int64_t>& size_at_start, size_t block_records);

}  // namespace scan_detail

template <class Visit, class Before>
ScanResult scan_user_file(UserFileHandle& file, size_t block_records, Visit&& visit,
                          Before&& before) {
  ScanResult result;
  const Result<int64_t> size_at_start = file.size();
  // Left as it comes: every byte the scan looks at is read into it first.
  const size_t block_size = scan_detail::block_size_for(size_at_start, block_records);
  const std::unique_ptr<uint8_t[]> storage =
      std::make_unique_for_overwrite<uint8_t[]>(block_size);
  const std::span<uint8_t> block(storage.get(), block_size);
  int64_t offset = 0;
  for (;;) {
    const scan_detail::Filled got = scan_detail::read_fully(file, offset, block);
    const size_t whole = got.bytes / kRecordSize;
    if constexpr (!std::is_same_v<std::decay_t<Before>, std::nullptr_t>) {
      if (whole > 0 &&
          before(result.records + 1,
                 std::span<const uint8_t>(block.data(), whole * kRecordSize)) ==
              ScanStep::kStop) {
        result.end = ScanEnd::kStopped;
        return result;
      }
    }
    for (size_t i = 0; i < whole; ++i) {
      const ScanStep step = visit(
          result.records + 1, RecordBytes(block.data() + i * kRecordSize, kRecordSize));
      ++result.records;
      if (step == ScanStep::kStop) {
        result.end = ScanEnd::kStopped;
        return result;
      }
    }
    if (!got.failure.ok()) {
      result.end = ScanEnd::kReadFailed;
      result.failure = got.failure;
      return result;
    }
    if (got.bytes < block.size()) {
      const int64_t end = offset + static_cast<int64_t>(got.bytes);
      if (size_at_start.ok() && end < *size_at_start) {
        result.end = ScanEnd::kCut;
      } else {
        result.partial_bytes = got.bytes % kRecordSize;
      }
      return result;
    }
    offset += static_cast<int64_t>(got.bytes);
  }
}

}  // namespace vordale
