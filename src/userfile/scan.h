// The user scan: every whole record of the user file once, in file order, and the
// in-place write of a new security level.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host.h"
#include "userfile/users.h"

namespace vordale {

// What a record's visit tells the scan.
enum class ScanStep { kGoOn, kStop };

// How a scan ended.
struct ScanResult {
  int64_t records = 0;       // whole records visited
  size_t partial_bytes = 0;  // bytes of a trailing piece shorter than a record
  bool read_failed = false;  // the host failed a read; the scan stopped there
  // The file ended before the size it had when the scan began: the number of the
  // first record that was no longer whole, where the scan stopped. 0: not cut.
  int64_t cut_before = 0;
  bool stopped = false;  // a visit asked the scan to stop
};

// Called for each whole record with its number (from 1) and its bytes as read.
using RecordVisitor = std::function<ScanStep(int64_t record_number, RecordBytes record)>;

// Reads the file from its start to its end in large blocks and hands every whole
// record to `visit`, until a visit says stop. A trailing piece shorter than a record
// is not a record: it is only counted. The end of the scan is the end of the file as
// the reads find it; a file that ends before the size it had at the start was cut.
ScanResult scan_user_file(UserFileHandle& file, const RecordVisitor& visit);

// What a fresh read of one record found.
enum class RecordRead { kWhole, kGone, kFailed };

// Reads record N again, as the file holds it now, into `record`. kGone: the file no
// longer holds the whole record (it was cut).
RecordRead reread_user_record(UserFileHandle& file, int64_t record_number,
                              std::span<uint8_t, kRecordSize> record);

// Writes `level` into record N, 2 bytes little-endian, nothing else. True when both
// bytes were written.
bool write_user_level(UserFileHandle& file, int64_t record_number, int16_t level);

}  // namespace vordale
