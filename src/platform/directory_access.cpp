#include "platform/directory_access.h"

#include <optional>

namespace vordale {

namespace {

uint16_t read_le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t read_le32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

bool others_may_write(uint32_t mode, uint32_t group, std::span<const uint8_t> acl) {
  if ((mode & 0002) != 0) {
    return true;
  }
  if (acl.empty()) {
    return (mode & 0020) != 0 && group != 0;
  }
  if (acl.size() < kAclHeaderSize || (acl.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
      read_le32(acl, 0) != kAclVersion) {
    return true;
  }
  // With an ACL the mode's group bits are its mask; the owning group's own bits
  // are in its entry. Named entries and the owning group grant only what the mask
  // lets through (no mask: a minimal ACL, nothing named); the owner and the world
  // are not masked.
  std::optional<uint16_t> mask;
  for (size_t at = kAclHeaderSize; at < acl.size(); at += kAclEntrySize) {
    if (read_le16(acl, at) == kAclMask) {
      mask = read_le16(acl, at + 2);
    }
  }
  for (size_t at = kAclHeaderSize; at < acl.size(); at += kAclEntrySize) {
    const uint16_t tag = read_le16(acl, at);
    const bool group_class = tag == kAclUser || tag == kAclGroupObj || tag == kAclGroup;
    const uint16_t perm =
        read_le16(acl, at + 2) & (group_class ? mask.value_or(0xFFFF) : uint16_t{0xFFFF});
    const uint32_t id = read_le32(acl, at + 4);
    if ((perm & kAclWrite) == 0) {
      continue;
    }
    switch (tag) {
      case kAclUserObj:
      case kAclMask:
        break;  // the owner (root), and the mask, which grants nothing itself
      case kAclOther:
        return true;
      case kAclGroupObj:
        if (group != 0) {
          return true;
        }
        break;
      case kAclUser:
      case kAclGroup:
        if (id != 0) {
          return true;
        }
        break;
      default:
        return true;  // an entry of a kind unknown here
    }
  }
  return false;
}

}  // namespace vordale
