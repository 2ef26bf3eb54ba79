#include "userfile/users.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"

namespace vordale {
namespace {

// The record's bytes with what was decoded from them (the name points into them).
struct Decoded {
  std::string bytes;
  UserRecord record;
};

Decoded decode(const mkusers::ListedUser& user) {
  Decoded d{.bytes = mkusers::encode_record(user, 7), .record = {}};
  d.record = decode_user_record(
      RecordBytes(reinterpret_cast<const uint8_t*>(d.bytes.data()), kRecordSize));
  return d;
}

TEST(UserRecord, DecodesTheFieldsAtTheirOffsets) {
  const Decoded d = decode({.name = "TEST CALLER",
                            .level = -2,
                            .uploads = 65536,
                            .downloads = -2147483647 - 1,
                            .name_len = std::nullopt});
  const UserRecord& r = d.record;
  EXPECT_EQ("TEST CALLER", r.username);
  EXPECT_EQ(-2, r.security_level);
  EXPECT_EQ(65536, r.uploads);  // both halves of a count are taken
  EXPECT_EQ(INT32_MIN, r.downloads);
}

TEST(UserRecord, NameLengthAndNul) {
  // The generator fills the rest of the name area with other bytes.
  struct Case {
    std::string name;
    std::optional<int> name_len;
    size_t expected_size;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"ABCDE", std::nullopt, 5, "ABCDE"},
      {"ABCDE", 3, 3, "ABC"},
      {"ABCDE", 0, 0, ""},
      {"ABCDE", -1, 0, ""},    // a negative length gives no name
      {"ABCDE", 0x80, 0, ""},  // 0x80 is -128
      {"ABCDE", 0xFF, 0, ""},
      {"ABCDE", 31, 30, "ABCDE"},  // a longer length takes the 30-byte area only
      {"ABCDE", 127, 30, "ABCDE"},
      {std::string("AB\0DE", 5), std::nullopt, 2, "AB"},  // a NUL ends the name
  };
  for (const Case& c : cases) {
    const Decoded d = decode({.name = c.name,
                              .level = 0,
                              .uploads = 0,
                              .downloads = 0,
                              .name_len = c.name_len});
    const UserRecord& r = d.record;
    EXPECT_EQ(c.expected_size, r.username.size()) << c.name_len.value_or(-999);
    EXPECT_EQ(c.expected_prefix, r.username.substr(0, c.expected_prefix.size()));
    EXPECT_EQ(std::string::npos, r.username.find('\0'));
  }
}

// Every length byte, with a NUL at every place in and just past the name area (or
// none), the other bytes ones a word-wide search could take for a NUL (0x01 after a
// zero, 0x80, 0xFF): the name is what a byte-by-byte reading gives.
TEST(UserRecord, NameIsTheBytesBeforeTheLengthOrTheFirstNul) {
  const auto plain = [](const std::array<uint8_t, kRecordSize>& record) {
    const int len = static_cast<int8_t>(record[0]);
    const size_t used = len < 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), 30);
    size_t n = 0;
    while (n < used && record[1 + n] != 0) {
      ++n;
    }
    return std::string_view(reinterpret_cast<const char*>(record.data() + 1), n);
  };
  const std::array<uint8_t, 4> fillers = {0x01, 0x80, 0xFF, 'A'};
  int checked = 0;
  for (int len = -128; len <= 127; ++len) {
    for (size_t nul = 0; nul <= 34; ++nul) {  // 34: no NUL anywhere near
      for (const uint8_t filler : fillers) {
        std::array<uint8_t, kRecordSize> record{};
        record.fill(filler);
        record[0] = static_cast<uint8_t>(len);
        if (nul < 34) {
          record[1 + nul] = 0;
        }
        const std::string_view name = record_name(RecordBytes(record));
        ASSERT_EQ(plain(record), name) << "length byte " << len << ", NUL at " << nul;
        ASSERT_EQ(static_cast<const void*>(record.data() + 1),
                  static_cast<const void*>(name.data()));
        ++checked;
      }
    }
  }
  EXPECT_EQ(256 * 35 * 4, checked);
}

TEST(UserRecord, LevelEncodingAndOffset) {
  EXPECT_EQ((std::array<uint8_t, 2>{0x1E, 0x00}), encode_le16(30));
  EXPECT_EQ((std::array<uint8_t, 2>{0xFF, 0xFF}), encode_le16(-1));
  EXPECT_EQ((std::array<uint8_t, 2>{0x00, 0x80}), encode_le16(-32768));
  EXPECT_EQ(114, level_offset(1));
  EXPECT_EQ(744, level_offset(3));
  EXPECT_EQ(int64_t{39999} * 315 + 114, level_offset(40000));  // beyond 16-bit counts
}

}  // namespace
}  // namespace vordale
