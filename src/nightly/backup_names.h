// The names of the nightly job's backups of the user file: "SFUSERS.DAT.YYYYMMDD-
// HHMMSS" beside it, and "SFUSERS.DAT.YYYYMMDD-HHMMSS-N" (N from 2) for a second
// backup within the same second. Only names here: which of them to keep and which to
// prune; the host makes, lists and removes the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vordale::nightly {

// The stamp of a backup's name: local time as "YYYYMMDD-HHMMSS".
inline constexpr size_t kStampSize = 15;

// The name of backup number `n` (1 for the first) of `user_file` taken at `stamp`.
std::string backup_name(std::string_view user_file, std::string_view stamp, int n);

struct BackupName {
  std::string stamp;
  int n = 1;
};

// What `entry` says when it is exactly a backup name of `user_file`; nothing for any
// other name (a weekday copy, a name with more after it).
std::optional<BackupName> parse_backup_name(std::string_view entry,
                                            std::string_view user_file);

// Of the names in `entries` that are backups of `user_file`, the ones to remove so
// that the newest `keep` stay, oldest first. A name dated after `now_stamp` is no
// backup this job made yet (one planted ahead): it is neither kept nor removed, so
// names planted for the years to come cannot push the real backups out.
std::vector<std::string> backups_to_prune(const std::vector<std::string>& entries,
                                          std::string_view user_file,
                                          std::string_view now_stamp, size_t keep);

}  // namespace vordale::nightly
