#include "nightly/backup_names.h"

#include <algorithm>
#include <tuple>

namespace vordale::nightly {

namespace {

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string backup_name(std::string_view user_file, std::string_view stamp, int n) {
  std::string name(user_file);
  name += '.';
  name += stamp;
  if (n > 1) {
    name += '-';
    name += std::to_string(n);
  }
  return name;
}

std::optional<BackupName> parse_backup_name(std::string_view entry,
                                            std::string_view user_file) {
  if (!entry.starts_with(user_file) || entry.size() < user_file.size() + 1 + kStampSize ||
      entry[user_file.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(user_file.size() + 1);
  const std::string_view stamp = rest.substr(0, kStampSize);
  if (!digits(stamp.substr(0, 8)) || stamp[8] != '-' || !digits(stamp.substr(9, 6))) {
    return std::nullopt;
  }
  rest.remove_prefix(kStampSize);
  BackupName name{.stamp = std::string(stamp), .n = 1};
  if (rest.empty()) {
    return name;
  }
  // "-N": N from 2, no leading zero, at most 4 digits.
  if (rest[0] != '-' || rest.size() < 2 || rest.size() > 5 || !digits(rest.substr(1)) ||
      rest[1] == '0') {
    return std::nullopt;
  }
  name.n = std::stoi(std::string(rest.substr(1)));
  if (name.n < 2) {
    return std::nullopt;
  }
  return name;
}

std::vector<std::string> backups_to_prune(const std::vector<std::string>& entries,
                                          std::string_view user_file,
                                          std::string_view now_stamp, size_t keep) {
  std::vector<std::tuple<std::string, int, std::string>> backups;
  for (const std::string& entry : entries) {
    const std::optional<BackupName> name = parse_backup_name(entry, user_file);
    if (name && name->stamp <= now_stamp) {
      backups.emplace_back(name->stamp, name->n, entry);
    }
  }
  std::sort(backups.begin(), backups.end());
  std::vector<std::string> surplus;
  for (size_t k = 0; k + keep < backups.size(); ++k) {
    surplus.push_back(std::get<2>(backups[k]));
  }
  return surplus;
}

}  // namespace vordale::nightly
