// The rights the program runs with, where the host has accounts: whether it is the
// administrator (root), who owns the directory it works in and who else may write
// that directory, and the one change of account a run as root may make. Each call
// is one try at the OS; what to do with the answers is the run's rule.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace vordale {

// The directory a run works in, as the rule for root needs it.
struct DirectoryStanding {
  std::string path;  // from the root, for the sysop to read
  Owner owner = 0;
  uint32_t group = 0;
  // An account other than root may write it (the world, a group other than root's,
  // or an ACL entry; the sticky bit changes nothing).
  bool others_may_write = false;
};

class Privileges {
 public:
  virtual ~Privileges() = default;
  // True when the program runs with the administrator's rights (effective uid 0).
  virtual bool administrator() const = 0;
  // The current directory, looked at without being opened for use.
  virtual Result<DirectoryStanding> working_directory() = 0;
  // Becomes the account `owner` for good: first its groups (those the user
  // database gives it when it has an entry there, else `group` alone), then its
  // group id, then its user id, each real, effective and saved; then checks that
  // the process holds exactly these ids and groups.
  virtual Status become(Owner owner, uint32_t group) = 0;
};

// A host without accounts (Windows, DOS): never the administrator in this sense.
class NoPrivileges final : public Privileges {
 public:
  bool administrator() const override { return false; }
  Result<DirectoryStanding> working_directory() override {
    return Status::failed(".", "no accounts on this host");
  }
  Status become(Owner, uint32_t) override {
    return Status::failed("account", "no accounts on this host");
  }
};

}  // namespace vordale
