/*
 * Settles which account a root run works as, before the board is read. settle_root_rule takes the
 * standing of the working directory, root_step picks a step from it without changing anything, and
 * only kBecome touches the privileges. Each failure fills the refusal and returns false.
 */
#include "run/root_rule.h"

#include <string>

#include "run/diagnostics.h"

namespace vordale {

RootStep root_step(const Privileges& privileges, const DirectoryStanding& dir) {
  if (!privileges.administrator()) {
    return RootStep::kGoOn;
  }
  // The owner is tested first: a directory of account 1000 that others may write gives kBecome,
  // not kRefuse.
  if (dir.owner != 0) {
    return RootStep::kBecome;
  }
  return dir.others_may_write ? RootStep::kRefuse : RootStep::kGoOn;
}

uint32_t group_for(const DirectoryStanding& dir) {
  // With owner 1000, group 50 gives 50 and group 0 gives 1000, so root's group is not carried
  // over.
  return dir.group != 0 ? dir.group : dir.owner;
}

bool settle_root_rule(Privileges& privileges, std::string_view program,
                      std::string& refusal) {
  if (!privileges.administrator()) {
    return true;
  }
  const auto line = [&](std::string_view what, std::string_view reason) {
    std::string text = diagnostic_line(what, reason);
    // diagnostic_line names "vordale"; the nightly job names itself.
    text.replace(0, std::string_view("vordale").size(), program);
    return text;
  };
  Result<DirectoryStanding> dir = privileges.working_directory();
  if (!dir.ok()) {
    refusal = line(dir.status().what(), dir.status().reason());
    return false;
  }
  switch (root_step(privileges, *dir)) {
    case RootStep::kGoOn:
      return true;
    case RootStep::kRefuse:
      refusal = line(dir->path, kOthersMayWrite);
      return false;
    case RootStep::kBecome:
      break;
  }
  if (Status became = privileges.become(dir->owner, group_for(*dir)); !became.ok()) {
    refusal = line(dir->path,
                   "cannot act as its owner: " + became.what() + ": " + became.reason());
    return false;
  }
  return true;
}

}  // namespace vordale
