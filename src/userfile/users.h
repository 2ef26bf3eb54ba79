// SFUSERS.DAT, the board's user database: fixed 315-byte records, record 1 first, no
// header. Integers are little-endian two's complement. The program reads four things
// of a record (the name, the security level, the upload and download counts) and
// only ever writes the two bytes of the security level.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/budget.h"

namespace vordale {

inline constexpr size_t kRecordSize = 315;
inline constexpr size_t kNameLenOffset = 0;  // signed 8-bit count of name bytes used
inline constexpr size_t kNameOffset = 1;     // 30 name bytes, no terminator
inline constexpr size_t kNameWidth = 30;
inline constexpr size_t kLevelOffset = 114;      // signed 16-bit security level
inline constexpr size_t kUploadsOffset = 116;    // signed 32-bit
inline constexpr size_t kDownloadsOffset = 120;  // signed 32-bit
static_assert(kRecordSize == 315);
static_assert(kNameOffset + kNameWidth == 31);

using RecordBytes = std::span<const uint8_t, kRecordSize>;

// The fields of one record. The name is a view into the record's bytes and lives
// as long as they do.
struct UserRecord {
  std::string_view username;  // at most 30 bytes, never holding a NUL
  int16_t security_level = 0;
  int32_t uploads = 0;
  int32_t downloads = 0;
};

// The readers are defined here: the scan calls them for every record.
inline int16_t read_le16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline int32_t read_le32(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) |
                     (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

std::array<uint8_t, 2> encode_le16(int16_t value);

// The level alone, for the scan's cheap test of every record.
inline int16_t record_level(RecordBytes record) {
  return read_le16(&record[kLevelOffset]);
}

// The user's name: the first `name_len` bytes of the name area, up to a NUL. A
// damaged length is clamped: below 0 it gives no name, above 30 the whole area.
inline std::string_view record_name(RecordBytes record) {
  const auto name_len = static_cast<int8_t>(record[kNameLenOffset]);
  const auto used =
      static_cast<size_t>(std::clamp<int>(name_len, 0, static_cast<int>(kNameWidth)));
  const auto* first = reinterpret_cast<const char*>(&record[kNameOffset]);
  size_t length = 0;
  if constexpr (budget::kQuickPaths) {
    // Eight bytes at a time: the record goes on past the area's last word, and a NUL
    // found past `used` is no part of the name. The lowest byte a borrow marks is
    // always a zero one (a borrow only runs upwards from one).
    constexpr uint64_t kOnes = 0x0101010101010101u;
    static_assert(kNameOffset + 32 <= kRecordSize);
    for (; length < used; length += 8) {
      uint64_t word = 0;
      std::memcpy(&word, first + length, 8);
      const uint64_t zeros = (word - kOnes) & ~word & (kOnes * 0x80);
      if (zeros != 0) {
        length += static_cast<size_t>(std::countr_zero(zeros)) / 8;
        break;
      }
    }
    return std::string_view(first, std::min(length, used));
  } else {
    while (length < used && first[length] != '\0') {  // the area is at most 30 bytes
      ++length;
    }
    return std::string_view(first, length);
  }
}

inline UserRecord decode_user_record(RecordBytes record) {
  return UserRecord{
      .username = record_name(record),
      .security_level = record_level(record),
      .uploads = read_le32(&record[kUploadsOffset]),
      .downloads = read_le32(&record[kDownloadsOffset]),
  };
}

// Byte offset of record N (records count from 1), and of its security level.
int64_t record_offset(int64_t record_number);
int64_t level_offset(int64_t record_number);

}  // namespace vordale
