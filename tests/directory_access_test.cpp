// Who besides root may write a root directory, from its mode, group and ACL bytes.
#include "platform/directory_access.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// One ACL entry before encoding; its fields take 2, 2 and 4 bytes, 8 in all.
struct Entry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};

// Lays out a 4-byte version and then the entries, each number with its lowest byte first: id 4242
// (0x1092) becomes 92 10 00 00. Passing another version makes a header that the check must refuse.
std::vector<uint8_t> acl_bytes(const std::vector<Entry>& entries, uint32_t version = 2) {
  std::vector<uint8_t> bytes;
  const auto le = [&bytes](uint32_t v, int size) {
    for (int k = 0; k < size; ++k) {
      bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
  };
  le(version, 4);
  for (const Entry& e : entries) {
    le(e.tag, 2);
    le(e.perm, 2);
    le(e.id, 4);
  }
  return bytes;
}

// The id of entries that name no particular user or group, such as the mask.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The owner is not an input, so the answer covers only the group, the world and the ACL entries.
// An ACL that cannot be understood counts as writable.
TEST(OthersMayWrite, TheModeTheGroupAndEveryAclEntryCount) {
  struct Case {
    const char* what;
    uint32_t mode;
    uint32_t group;
    std::vector<uint8_t> acl;
    bool expected;
  };
  // An empty acl leaves the decision to mode and group. Write is bit 2 of perm, and a named entry
  // counts only after the mask: 7 under a mask of 5 leaves 5, so no write, while 2 under 7 stays
  // 2. The last three cases use 0755 with group 0, which alone gives false, so their true comes
  // from the ACL bytes.
  const Case cases[] = {
      {"0755 root:root", 040755, 0, {}, false},
      {"0775 root:root: root's group", 040775, 0, {}, false},
      {"0775 root:bbs", 040775, 100, {}, true},
      {"1770 root:bbs: sticky changes nothing", 041770, 100, {}, true},
      {"1777 root:root", 041777, 0, {}, true},
      {"0757: the world", 040757, 0, {}, true},
      {"user:4242:rwx", 040775, 0,
       acl_bytes({{1, 7, kNone},
                  {2, 7, 4242},
                  {4, 5, kNone},
                  {0x10, 7, kNone},
                  {0x20, 5, kNone}}),
       true},
      {"group:4242:-w-", 040775, 0,
       acl_bytes({{1, 7, kNone},
                  {4, 5, kNone},
                  {8, 2, 4242},
                  {0x10, 7, kNone},
                  {0x20, 5, kNone}}),
       true},
      {"user:4242:rwx under a mask of r-x", 040755, 0,
       acl_bytes({{1, 7, kNone},
                  {2, 7, 4242},
                  {4, 5, kNone},
                  {0x10, 5, kNone},
                  {0x20, 5, kNone}}),
       false},
      {"user:0:rwx is root", 040775, 0,
       acl_bytes(
           {{1, 7, kNone}, {2, 7, 0}, {4, 5, kNone}, {0x10, 7, kNone}, {0x20, 5, kNone}}),
       false},
      {"the owning group's entry, a group not root's, under a mask of rwx", 040775, 100,
       acl_bytes({{1, 7, kNone},
                  {4, 7, kNone},
                  {8, 5, 4242},
                  {0x10, 7, kNone},
                  {0x20, 5, kNone}}),
       true},
      {"others' entry is not masked", 040755, 0,
       acl_bytes({{1, 7, kNone}, {4, 5, kNone}, {0x10, 5, kNone}, {0x20, 7, kNone}}),
       true},
      {"an ACL of another version is not trusted", 040755, 0,
       acl_bytes({{1, 7, kNone}}, 1), true},
      {"a torn ACL is not trusted", 040755, 0, std::vector<uint8_t>{2, 0, 0, 0, 1, 0},
       true},
      {"an entry of an unknown kind is not trusted", 040755, 0,
       acl_bytes({{1, 7, kNone}, {0x40, 2, 5}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, others_may_write(c.mode, c.group, c.acl)) << c.what;
  }
}

}  // namespace
}  // namespace vordale
