// vordale-nightly: one night's run of vordale on one board, as cron or a systemd
// timer starts it. One night at a time (a lock file beside the log); the preview
// first, whose warnings stop the night; a backup of the user file per run, the newest
// --keep kept; the run's output appended to the log between a dated head line and a
// status line; a mail when the status is not 0. As root it works by the rule vordale
// keeps (as the board's owner, or refused, or as root trusting only root's links).
#pragma once

#include <map>
#include <span>
#include <string>

#include "nightly/nightly_host.h"
#include "platform/host.h"
#include "platform/privilege.h"

namespace vordale::nightly {

// The statuses of its own, beside vordale's 0-8.
inline constexpr int kUsage = 1;           // a usage error, a board it cannot enter
inline constexpr int kNoLog = 73;          // the log or its lock cannot be written
inline constexpr int kNoBackup = 74;       // the user file could not be backed up
inline constexpr int kLockHeld = 75;       // another night held the lock too long
inline constexpr int kPreviewWarned = 76;  // the preview warned: nothing was run
inline constexpr int kNoVordale = 127;     // vordale is not beside the job

// The settings it reads from the environment at start, before it replaces it.
struct Settings {
  std::map<std::string, std::string> environment;  // VORDALE_LOG, MAILTO, LANG, ...
};

// `args`: the arguments after the program's name. `files` is the run's host file
// system (VORDALE.CFG, the user file's owner rule), used once the board is entered.
int run_nightly(std::span<const std::string> args, const Settings& settings,
                NightlyHost& host, Privileges& privileges, FileSystem& files);

}  // namespace vordale::nightly
