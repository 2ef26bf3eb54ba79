// The user scan: every whole record of the user file once, in file order, and the
// in-place write of a new security level.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host.h"
#include "userfile/users.h"

namespace vordale {

// How a scan ended.
struct ScanResult {
  int64_t records = 0;       // whole records visited
  size_t partial_bytes = 0;  // bytes of a trailing piece shorter than a record
  bool read_failed = false;  // the host failed a read; the scan stopped there
};

// Called for each whole record with its number (from 1) and its bytes as read.
using RecordVisitor = std::function<void(int64_t record_number, RecordBytes record)>;

// Reads the file from its start to its end in large blocks and hands every whole
// record to `visit`. A trailing piece shorter than a record is not a record: it is
// only counted. The end of the scan is the end of the file as the reads find it.
ScanResult scan_user_file(UserFileHandle& file, const RecordVisitor& visit);

// Writes `level` into record N, 2 bytes little-endian, nothing else. True when both
// bytes were written.
bool write_user_level(UserFileHandle& file, int64_t record_number, int16_t level);

}  // namespace vordale
