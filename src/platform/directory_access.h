// Who besides root may write a directory that root owns: its mode bits and, where
// the file system keeps one, its POSIX access ACL (the `system.posix_acl_access`
// extended attribute, whose binary form is read here). Pure: the host hands over
// the bytes it read, this module tells what they grant.
#pragma once

#include <cstdint>
#include <span>

namespace vordale {

// The access ACL as the kernel stores it: a little-endian 32-bit version (2), then
// entries of 8 bytes each: a 16-bit tag, 16-bit permission bits, a 32-bit id.
inline constexpr uint32_t kAclVersion = 2;
inline constexpr size_t kAclHeaderSize = 4;
inline constexpr size_t kAclEntrySize = 8;
inline constexpr uint16_t kAclUserObj = 0x01;
inline constexpr uint16_t kAclUser = 0x02;
inline constexpr uint16_t kAclGroupObj = 0x04;
inline constexpr uint16_t kAclGroup = 0x08;
inline constexpr uint16_t kAclMask = 0x10;
inline constexpr uint16_t kAclOther = 0x20;
inline constexpr uint16_t kAclWrite = 0x02;

// Whether an account other than root may write a directory whose owner is root,
// whose mode is `mode`, whose group is `group`, and whose access ACL is `acl` (empty
// when it has none). Write for the world, or for a group other than root's, counts
// with or without the sticky bit; so does an ACL entry that grants write (through
// its mask) to a named user or group other than root. An ACL that cannot be read as
// one counts as granting write: what root cannot read it cannot trust.
bool others_may_write(uint32_t mode, uint32_t group, std::span<const uint8_t> acl);

}  // namespace vordale
