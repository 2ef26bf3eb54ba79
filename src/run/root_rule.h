// The rule for a run as root in a board directory: when another account owns the
// directory the run becomes that account for good; when root owns it but others may
// write it nothing is read or run; otherwise the run goes on as root and follows
// only links that root or the owner of their file made. Shared by vordale and
// vordale-nightly, which apply it to the directory they work in.
#pragma once

#include <optional>
#include <string_view>

#include "platform/privilege.h"

namespace vordale {

// What the rule asks of a run in `dir`.
enum class RootStep {
  kGoOn,    // not root, or root in a directory only root may write
  kBecome,  // become the directory's owner
  kRefuse,  // a root directory that others may write
};

RootStep root_step(const Privileges& privileges, const DirectoryStanding& dir);

// The group a numeric account (no entry in the user database) takes: the
// directory's own group, unless that is root's, else the group of the account's
// number.
uint32_t group_for(const DirectoryStanding& dir);

// The reason a refused directory gets on standard error.
inline constexpr std::string_view kOthersMayWrite =
    "a directory others may write, refused";

// The whole rule for the current directory, for `program` ("vordale"): nothing when
// the run may go on (as the owner, or as itself), else the one line for standard
// error ("PROGRAM: DIR: REASON") in `refusal`.
bool settle_root_rule(Privileges& privileges, std::string_view program,
                      std::string& refusal);

}  // namespace vordale
