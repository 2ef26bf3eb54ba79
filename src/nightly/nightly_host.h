// What the nightly job needs of the machine beyond a run's host: the board's
// directory entered, the log and its lock, the backup of the user file and the
// pruning of old ones, other programs started without a shell, the mail. Every call
// is one try; how long to wait, what to log and which status ends the night is the
// job's business (nightly.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/privilege.h"

namespace vordale::nightly {

// The log, or its lock file: opened for appending, never through a link, without
// blocking, and only when it is a regular file.
class JobFile {
 public:
  virtual ~JobFile() = default;
  // Appends all of `bytes`.
  virtual Status append(std::string_view bytes) = 0;
  virtual Result<int64_t> size() = 0;
  // Up to `max` bytes from `offset`.
  virtual Result<std::string> read_at(int64_t offset, size_t max) = 0;
  // One try at an exclusive lock of the whole file (the lock between nights).
  virtual LockTry try_lock() = 0;
  virtual void unlock() = 0;
};

// A directory the job found by the link rule, and whether it is the board's own.
struct FoundDirectory {
  DirectoryStanding standing;
  bool is_board = false;
};

// What a backup gave: the name it was made under, or why not.
struct Backup {
  enum class Outcome { kMade, kNoUserFile, kFailed } outcome = Outcome::kFailed;
  std::string name;  // kMade: the backup's full path
  Status failure;    // kFailed, kNoUserFile: the host's reason
};

// The account the job runs as now.
struct Account {
  std::string name;  // the number when the user database has no entry
  std::string home;  // "/nonexistent" when it has none
};

class NightlyHost {
 public:
  virtual ~NightlyHost() = default;
  // Looks up the board's directory (as root, every link on the way root's or its
  // target's owner's) and makes it the current directory: all later work is done
  // from there, so a rename of its path changes nothing.
  virtual Result<DirectoryStanding> enter_board(const std::string& path) = 0;
  // Looks up the directory the log lies in by the same rule and holds it.
  virtual Result<FoundDirectory> find_log_directory(const std::string& path) = 0;
  // Opens `name` in the directory found last (created exclusively when missing).
  virtual Result<std::unique_ptr<JobFile>> open_job_file(const std::string& name) = 0;
  // The full path of the program `name` beside this one; empty when it is missing.
  virtual std::string program_beside(const std::string& name) = 0;
  virtual Account account() = 0;
  // Replaces the environment with exactly `settings`; programs started later get
  // it too.
  virtual void replace_environment(
      const std::vector<std::pair<std::string, std::string>>& settings) = 0;
  // Copies the user file `path` (the run's rules for opening it; `owner`: the
  // account it must belong to) into a new file beside it named by `name_for(n)`,
  // trying n = 1, 2, ... until a name is free: made exclusively, never through a
  // link, with the user file's read and write bits and owner, its holes kept.
  virtual Backup back_up(const std::string& path, std::optional<Owner> owner,
                         const std::function<std::string(int)>& name_for) = 0;
  // The names in the directory of `path` (the user file's).
  virtual Result<std::vector<std::string>> names_beside(const std::string& path) = 0;
  // Removes `name` beside `path` when it is a regular file (never a link's target).
  virtual Status remove_beside(const std::string& path, const std::string& name) = 0;
  // Starts `program` with `args` (no shell), standard input empty; its standard
  // output and error go to `output` when given, else each line of them (without
  // its line end) to `line`. Answers its exit status (128 + N for signal N).
  virtual Result<int> run(const std::string& program,
                          const std::vector<std::string>& args, JobFile* output,
                          const std::function<void(std::string_view)>& line) = 0;
  // Hands `text` to the mail program (fixed, no shell) for `to`.
  virtual Status mail(const std::string& to, const std::string& subject,
                      const std::string& text) = 0;
  // Local time as strftime would give it for `format`.
  virtual std::string local_time(const char* format) = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // A line on standard error.
  virtual void error(std::string_view line) = 0;
  // Text on standard output, as it is.
  virtual void print(std::string_view text) = 0;
};

}  // namespace vordale::nightly
