// The nightly job's backup names: which names are its own, and which it prunes.
#include "nightly/backup_names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale::nightly {
namespace {

TEST(BackupName, TheFirstHasNoNumberTheNextOnesDo) {
  EXPECT_EQ("SFUSERS.DAT.20261222-043000",
            backup_name("SFUSERS.DAT", "20261222-043000", 1));
  EXPECT_EQ("SFUSERS.DAT.20261222-043000-2",
            backup_name("SFUSERS.DAT", "20261222-043000", 2));
}

TEST(BackupName, OnlyExactlyItsOwnNamesAreBackups) {
  struct Case {
    const char* entry;
    bool backup;
  };
  const Case cases[] = {
      {"SFUSERS.DAT.20261222-043000", true},
      {"SFUSERS.DAT.20261222-043000-2", true},
      {"SFUSERS.DAT.20261222-043000-17", true},
      {"SFUSERS.DAT.Mon", false},                  // a weekday copy of old
      {"SFUSERS.DAT.20261222-043000-1", false},    // never made: the first has none
      {"SFUSERS.DAT.20261222-043000-02", false},   // a leading zero
      {"SFUSERS.DAT.20261222-043000.bak", false},  // more after it
      {"SFUSERS.DAT.20261222-043000-", false},
      {"SFUSERS.DAT.2026122-0430000", false},
      {"SFUSERS.DAT20261222-043000", false},
      {"OTHER.DAT.20261222-043000", false},
      {"SFUSERS.DAT.20261222-04300x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.backup, parse_backup_name(c.entry, "SFUSERS.DAT").has_value()) << c.entry;
  }
}

TEST(BackupsToPrune, TheOldestGoNamesFromTheFutureAreNeitherKeptNorRemoved) {
  const std::vector<std::string> entries = {
      "SFUSERS.DAT.20261222-043000-10",  // the tenth in one second: after -9
      "SFUSERS.DAT.20261222-043000-9",
      "SFUSERS.DAT.20261221-043000",
      "SFUSERS.DAT.20261220-043000",
      "SFUSERS.DAT.29991231-235959",
      "SFUSERS.DAT.29991231-235959-2",
      "SFUSERS.DAT.Mon",
      "VORDALE.BBS",
  };
  EXPECT_EQ((std::vector<std::string>{"SFUSERS.DAT.20261220-043000",
                                      "SFUSERS.DAT.20261221-043000"}),
            backups_to_prune(entries, "SFUSERS.DAT", "20261222-043001", 2));
  EXPECT_EQ(std::vector<std::string>{},
            backups_to_prune(entries, "SFUSERS.DAT", "20261222-043001", 14));
}

}  // namespace
}  // namespace vordale::nightly
