/*
 * Encodes a level low byte first and finds its place: record 2 starts at byte 315, so its level is
 * at byte 429.
 */
#include "userfile/users.h"

namespace vordale {

std::array<uint8_t, 2> encode_le16(int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

int64_t record_offset(int64_t record_number) {
  return (record_number - 1) * static_cast<int64_t>(kRecordSize);
}

int64_t level_offset(int64_t record_number) {
  return record_offset(record_number) + static_cast<int64_t>(kLevelOffset);
}

}  // namespace vordale
