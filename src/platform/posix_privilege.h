// The rights of a process on a POSIX system: its effective uid, the owner, group,
// mode and access ACL of a directory, and the change to another account by
// setgroups, setresgid and setresuid.
#pragma once

#include "platform/privilege.h"

namespace vordale {

class PosixPrivileges final : public Privileges {
 public:
  bool administrator() const override;
  Result<DirectoryStanding> working_directory() override;
  Status become(Owner owner, uint32_t group) override;
};

// The current directory from the root, or "." when it cannot be told.
std::string current_directory();

// The standing of the directory open on `dir` (any descriptor of it, O_PATH too);
// `path` names it in the answer.
Result<DirectoryStanding> directory_standing(int dir, const std::string& path);

}  // namespace vordale
