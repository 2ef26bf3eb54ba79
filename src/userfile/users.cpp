/*
 * Picks the fields the program uses out of a raw user record and turns record numbers into file
 * offsets. Integers are put together byte by byte, so neither the host's byte order nor the
 * record's alignment matters.
 */
#include "userfile/users.h"

#include <algorithm>

namespace vordale {

int16_t read_le16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t read_le32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift: a top byte of 0x80 or more, shifted as an
  // int, would reach the sign bit.
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) |
                     (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

std::array<uint8_t, 2> encode_le16(int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

int16_t record_level(RecordBytes record) {
  return read_le16(&record[kLevelOffset]);
}

std::string_view record_name(RecordBytes record) {
  // Read as signed: a stored 0xFF is -1 and clamps to 0, an empty name.
  const auto name_len = static_cast<int8_t>(record[kNameLenOffset]);
  const auto used =
      static_cast<size_t>(std::clamp<int>(name_len, 0, static_cast<int>(kNameWidth)));
  const auto* first = reinterpret_cast<const char*>(&record[kNameOffset]);
  size_t length = 0;  // a plain loop: the area is at most 30 bytes
  while (length < used && first[length] != '\0') {
    ++length;
  }
  return std::string_view(first, length);
}

UserRecord decode_user_record(RecordBytes record) {
  return UserRecord{
      .username = record_name(record),
      .security_level = record_level(record),
      .uploads = read_le32(&record[kUploadsOffset]),
      .downloads = read_le32(&record[kDownloadsOffset]),
  };
}

int64_t record_offset(int64_t record_number) {
  // Record 3 starts at 2 * 315 = 630, which puts its level at 630 + 114 = 744.
  return (record_number - 1) * static_cast<int64_t>(kRecordSize);
}

int64_t level_offset(int64_t record_number) {
  return record_offset(record_number) + static_cast<int64_t>(kLevelOffset);
}

}  // namespace vordale
