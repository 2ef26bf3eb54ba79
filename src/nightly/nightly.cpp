#include "nightly/nightly.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "nightly/backup_names.h"
#include "platform/new_file_name.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/preview.h"
#include "run/root_rule.h"
#include "run/run.h"
#include "run/stages.h"
#include "site/config.h"
#include "vordale/version.h"

namespace vordale::nightly {

namespace {

constexpr std::string_view kMe = "vordale-nightly";

// Standard error is ASCII, as vordale's own: a board's path or a caller's name in the
// night's lines can put no control byte on the terminal that shows it. Each line of
// `text` goes out by the same rule.
void error_lines(NightlyHost& host, std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    host.error(ascii_text(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}
constexpr std::string_view kUsageLine =
    "usage: vordale-nightly [--wait=SECONDS] [--keep=COUNT] [--allow-warnings] BOARD "
    "LEVEL GOOD BAD RATIO";
constexpr int64_t kDefaultWait = 14400;
constexpr int64_t kDefaultKeep = 14;
constexpr std::string_view kFixedPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// The most lines of the preview kept for the log when it refuses the numbers.
constexpr size_t kPreviewLinesKept = 200;
// The most bytes of this night's log lines read back for the mail.
constexpr size_t kNightReadMax = size_t{8} << 20;

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool is_full_path(std::string_view path) {
  return path.starts_with('\\') || path.starts_with('/') ||
         (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}
#else
constexpr char kSeparator = '/';
bool is_full_path(std::string_view path) {
  return path.starts_with('/');
}
#endif

std::string help_text() {
  std::string s(kUsageLine);
  s += R"(
       vordale-nightly --help | --version

Runs `vordale LEVEL GOOD BAD RATIO` in the board's directory BOARD, one night at a
time: first the preview (`vordale -n` with the same numbers), whose warnings stop
the night; then a backup of the user file (SFUSERS.DAT.YYYYMMDD-HHMMSS beside it)
and the run, its output appended to BOARD/vordale.log between a dated head line and
a status line; a mail to $MAILTO (default root) when the status is not 0.

  -w, --wait=SECONDS  wait at most this long for another night's run to end, and
                      for a run of vordale by hand (default $VORDALE_NIGHTLY_WAIT,
                      else 14400: four hours)
  -k, --keep=COUNT    keep the newest COUNT backups (default $VORDALE_NIGHTLY_KEEP,
                      else 14)
      --allow-warnings  go on when the preview warns (the warnings are logged)
  -h, --help          this text
      --version       the version

Environment: VORDALE_LOG (the log, default BOARD/vordale.log), MAILTO; read at
start, then replaced by a fixed one (PATH, HOME, USER, LOGNAME, LANG, TZ, MAILTO).
As root it works as the account that owns BOARD, and refuses a root-owned BOARD
that others may write (status 8). Statuses: vordale's own (0-8), 1 for a usage
error or a board it cannot enter, 73 the log cannot be written, 74 the backup
failed, 75 another night held the lock too long, 76 the preview warned (nothing
was backed up or run), 127 vordale not found.
See vordale-nightly(8).
)";
  return s;
}

struct Options {
  int64_t wait = 0;  // read from the command line or the environment, as keep is
  int64_t keep = 0;
  bool allow_warnings = false;
  std::string board;
  std::vector<std::string> numbers;
};

// Digits only, at most `max`.
std::optional<int64_t> count_of(std::string_view text, int64_t max) {
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value <= max ? std::optional<int64_t>(value) : std::nullopt;
}

std::string setting(const Settings& settings, const std::string& name) {
  const auto found = settings.environment.find(name);
  return found == settings.environment.end() ? std::string() : found->second;
}

// vordale's exit status as the number the night sees.
constexpr int code(ExitStatus status) {
  return static_cast<int>(status);
}

// What a status means, for the mail.
std::string meaning(int status, int64_t wait) {
  switch (status) {
    case code(ExitStatus::kCompleted):
      return "the run completed";
    case code(ExitStatus::kUsage):
      return "vordale showed its usage screen: check the four numbers";
    case code(ExitStatus::kNoConfig):
      return "VORDALE.CFG cannot be opened";
    case code(ExitStatus::kNoUserFile):
      return "the user file cannot be opened for reading";
    case code(ExitStatus::kUserFileNotWritable):
      return "the user file can be read but not written";
    case code(ExitStatus::kCompletedWithFailures):
      return "a level write, the bulletin or the output failed, or the user file "
             "changed under the run";
    case code(ExitStatus::kInterrupted):
      return "the run was interrupted";
    case code(ExitStatus::kNothingToUndo):
      return "nothing to undo";
    case code(ExitStatus::kRefused):
      return "vordale refused the board, or another run held it for more than " +
             std::to_string(wait) + " seconds";
    case kNoLog:
      return "the log cannot be written; nothing was run";
    case kNoBackup:
      return "the user file could not be backed up; nothing was run";
    case kLockHeld:
      return "another run held the lock for more than " + std::to_string(wait) +
             " seconds; nothing was run";
    case kPreviewWarned:
      return "the preview warned; nothing was backed up or run";
    default:
      return "vordale ended abnormally";
  }
}

// Text for a mail or a terminal: no CR, every control byte but TAB and LF and every
// byte from 0x80 up as '?', each line that is not empty indented, so no line of the
// board's data can act as anything but text (no "~" or "." at a line's start).
std::string plain_indented(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      out += '\n';
      line_start = true;
      continue;
    }
    if (line_start) {
      out += "  ";
      line_start = false;
    }
    out += (byte < 0x20 && c != '\t') || byte >= 0x7F ? '?' : c;
  }
  return out;
}

bool mail_worthy(std::string_view line) {
  for (const std::string_view word :
       {"ERROR", "WARNING", "INTERRUPTED", "WAITING", "NOT FOUND"}) {
    if (line.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return line.starts_with("vordale") || line.starts_with("===");
}

// The night's lines for the mail: all of them up to 60, else the first 20, the
// lines that tell what happened (at most 40) and the last 20.
std::string night_excerpt(std::string_view night) {
  std::vector<std::string_view> lines;
  while (!night.empty()) {
    const size_t end = night.find('\n');
    lines.push_back(
        night.substr(0, end == std::string_view::npos ? night.size() : end + 1));
    night.remove_prefix(lines.back().size());
  }
  std::string out;
  if (lines.size() <= 60) {
    for (const std::string_view line : lines) {
      out += line;
    }
    return out;
  }
  for (size_t k = 0; k < 20; ++k) {
    out += lines[k];
  }
  out += "[...]\n";
  size_t told = 0;
  for (const std::string_view line : lines) {
    if (told < 40 && mail_worthy(line)) {
      out += line;
      ++told;
    }
  }
  out += "[...]\n";
  for (size_t k = lines.size() - 20; k < lines.size(); ++k) {
    out += lines[k];
  }
  if (!out.ends_with('\n')) {
    out += '\n';
  }
  return out;
}

class Night {
 public:
  Night(const Options& options, const Settings& settings, NightlyHost& host,
        Privileges& privileges, FileSystem& files)
      : options_(options),
        settings_(settings),
        host_(host),
        privileges_(privileges),
        files_(files) {
    for (const std::string& n : options_.numbers) {
      numbers_text_ += (numbers_text_.empty() ? "" : " ") + n;
    }
  }

  int go() {
    mail_to_ = setting(settings_, "MAILTO");
    if (!clean(mail_to_) || mail_to_.starts_with('-')) {
      mail_to_ = "root";
    }
    // Nothing is started with the caller's environment, not even a mail.
    host_.replace_environment(fixed_environment());
    vordale_ = host_.program_beside("vordale");
    if (vordale_.empty()) {
      error_lines(host_, std::string(kMe) + ": vordale not found beside vordale-nightly");
      return kNoVordale;
    }
    Result<DirectoryStanding> board = host_.enter_board(options_.board);
    if (!board.ok()) {
      error_lines(host_, std::string(kMe) + ": cannot enter the board's directory " +
                             options_.board + ": " + board.status().reason());
      return kUsage;
    }
    board_ = board->path;
    place_log();
    if (const std::optional<int> refused = settle_account(*board)) {
      return *refused;
    }
    account_ = host_.account().name;
    if (!log_file_) {
      if (privileges_.administrator()) {
        // As root, a log only in a directory that root alone may write.
        // The directory checked is the one the log is opened in: the host holds it.
        Result<FoundDirectory> dir = host_.find_log_directory(log_dir_);
        if (!dir.ok()) {
          return no_log(dir.status().reason());
        }
        if (dir->standing.owner != 0 || dir->standing.others_may_write) {
          return no_log("its directory " + dir->standing.path +
                        " is not root's alone, refused");
        }
        if (const std::optional<int> failed = open_log_in_found()) {
          return *failed;
        }
      } else if (const std::optional<int> failed = open_log()) {
        return *failed;
      }
    }
    host_.replace_environment(fixed_environment());
    return night();
  }

 private:
  // Where the log goes: VORDALE_LOG, or vordale.log in the board's directory.
  void place_log() {
    std::string log = setting(settings_, "VORDALE_LOG");
    if (log.empty()) {
      log = "vordale.log";
    }
    log_ = is_full_path(log) ? log : board_ + kSeparator + log;
    log_dir_ = directory_part(std::string_view(log));
    // The directory without its last separator, unless that is all of it ("/").
    if (log_dir_.size() > 1 &&
        (log_dir_.back() == kSeparator || log_dir_.back() == '/') &&
        log_dir_[log_dir_.size() - 2] != ':') {
      log_dir_.pop_back();
    }
    if (log_dir_.empty()) {
      log_dir_ = ".";
    }
    log_name_ = name_part(std::string_view(log));
  }

  // The rule for root in the board's directory, as vordale's own: a status (as
  // vordale's refusal) when the night cannot go on.
  std::optional<int> settle_account(const DirectoryStanding& board) {
    const RootStep step = root_step(privileges_, board);
    if (step == RootStep::kRefuse) {
      error_lines(host_,
                  std::string(kMe) + ": " + board_ + ": " + std::string(kOthersMayWrite));
      return code(ExitStatus::kRefused);
    }
    if (step == RootStep::kBecome) {
      // A log in a directory of root's alone is opened now, as root, so the account
      // can append to it without being able to change it; any other (the board's own
      // directory, one of the account's) is opened as the account.
      Result<FoundDirectory> dir = host_.find_log_directory(log_dir_);
      if (dir.ok() && !dir->is_board && dir->standing.owner == 0 &&
          !dir->standing.others_may_write) {
        if (const std::optional<int> failed = open_log_in_found()) {
          return *failed;
        }
      }
      if (Status became = privileges_.become(board.owner, group_for(board));
          !became.ok()) {
        error_lines(host_, std::string(kMe) + ": " + board_ +
                               ": cannot act as its owner: " + became.what() + ": " +
                               became.reason());
        return code(ExitStatus::kRefused);
      }
    }
    return std::nullopt;
  }

  static bool clean(const std::string& value) {
    return !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
  }

  // The environment every program it starts gets: fixed, for the account it runs as
  // now; only LANG, TZ and MAILTO are the caller's.
  std::vector<std::pair<std::string, std::string>> fixed_environment() {
    const Account account = host_.account();
    std::vector<std::pair<std::string, std::string>> environment = {
        {"PATH", std::string(kFixedPath)},
        {"HOME", account.home},
        {"USER", account.name},
        {"LOGNAME", account.name},
    };
    for (const char* name : {"LANG", "TZ"}) {
      if (const std::string value = setting(settings_, name); clean(value)) {
        environment.emplace_back(name, value);
      }
    }
    environment.emplace_back("MAILTO", mail_to_);
    return environment;
  }

  std::string stamp() { return host_.local_time("%Y-%m-%d %H:%M:%S %z"); }

  // A line of the job's own: the paths and words in it (VORDALE.CFG's user file, the
  // command line) shown in ASCII, as on standard error.
  void log_line(const std::string& text) { log_as_printed(ascii_text(text)); }
  // A line as vordale printed it (its names with control bytes as '?').
  void log_as_printed(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    [[maybe_unused]] const Status ignored = log_file_->append(line);
  }

  // Opens the log and its lock; a status when they cannot be had.
  std::optional<int> open_log() {
    Result<FoundDirectory> dir = host_.find_log_directory(log_dir_);
    if (!dir.ok()) {
      return no_log(dir.status().reason());
    }
    return open_log_in_found();
  }

  // Opens the log and its lock in the directory the host found last and holds, so
  // a rename of its path after a look at it changes nothing.
  std::optional<int> open_log_in_found() {
    Result<std::unique_ptr<JobFile>> log = host_.open_job_file(log_name_);
    if (!log.ok()) {
      return no_log(log.status().reason());
    }
    Result<std::unique_ptr<JobFile>> lock = host_.open_job_file(log_name_ + ".lock");
    if (!lock.ok()) {
      return no_log(lock.status().reason());
    }
    log_file_ = std::move(*log);
    lock_file_ = std::move(*lock);
    return std::nullopt;
  }

  int no_log(const std::string& reason) {
    error_lines(host_, std::string(kMe) + ": cannot write the log " + log_ +
                           " or its lock " + log_ + ".lock" +
                           (account_.empty() ? "" : " as " + account_) + ": " + reason);
    tell(kNoLog, std::nullopt);
    return kNoLog;
  }

  // The mail (or, when it cannot go, standard error): what ended how, and the
  // night's lines.
  void tell(int status, std::optional<int64_t> night_start) {
    std::string night;
    if (night_start && log_file_) {
      Result<std::string> read = log_file_->read_at(*night_start, kNightReadMax);
      if (read.ok()) {
        night = std::move(*read);
      }
    }
    std::string text = "vordale " + numbers_text_ + " in " + board_ +
                       " ended with status " + std::to_string(status) + ": " +
                       meaning(status, options_.wait) + ".\n";
    text += "The log is " + log_ + ". This night's lines:\n\n";
    text += night.empty() ? "(none)\n" : night_excerpt(night);
    const std::string body = plain_indented(text);
    const std::string subject = plain_indented("vordale-nightly: status " +
                                               std::to_string(status) + " on " + board_)
                                    .substr(2);
    const std::string to = mail_to_.empty() ? "root" : mail_to_;
    if (const Status mailed = host_.mail(to, subject, body); !mailed.ok()) {
      error_lines(host_, std::string(kMe) + ": no mail to " + to + ": " + mailed.what() +
                             ": " + mailed.reason());
      error_lines(host_, body);
    }
  }

  int end_night(int status, int64_t night_start, bool locked) {
    if (locked) {
      lock_file_->unlock();
    }
    if (status != 0) {
      tell(status, night_start);
    }
    return status;
  }

  int night() {
    Result<int64_t> start = log_file_->size();
    const int64_t night_start = start.ok() ? *start : 0;
    if (!take_night_lock()) {
      return end_night(kLockHeld, night_start, false);
    }
    log_line("=== " + stamp() + " vordale " + numbers_text_);
    if (const std::optional<int> stopped = preview()) {
      return end_night(*stopped, night_start, true);
    }
    // The backup, and the newest --keep of them kept.
    if (const std::optional<int> failed = back_up()) {
      return end_night(*failed, night_start, true);
    }
    return end_night(run_board(), night_start, true);
  }

  // One night at a time: false when another held the lock past --wait.
  bool take_night_lock() {
    const std::string lock_name = log_ + ".lock";
    LockTry lock = lock_file_->try_lock();
    if (lock.state == LockState::kHeld) {
      log_line("=== " + stamp() + " vordale-nightly: another run holds " + lock_name +
               "; waiting at most " + std::to_string(options_.wait) + " seconds");
      constexpr std::chrono::milliseconds kRetry{50};
      std::chrono::milliseconds waited{0};
      while (lock.state == LockState::kHeld &&
             waited < std::chrono::seconds(options_.wait)) {
        host_.sleep_for(kRetry);
        waited += kRetry;
        lock = lock_file_->try_lock();
      }
      if (lock.state == LockState::kHeld) {
        log_line("=== " + stamp() + " status 75 (another run held " + lock_name +
                 " for more than " + std::to_string(options_.wait) +
                 " seconds; nothing was run)");
        return false;
      }
    }
    return true;
  }

  // The preview, with the same numbers: it checks them before anything is backed
  // up, and its warnings stop the night. A status when the night ends here.
  std::optional<int> preview() {
    std::vector<std::string> warnings;  // the first of them, as many as kept
    size_t warning_lines = 0;
    std::vector<std::string> kept;
    bool in_warnings = false;
    std::vector<std::string> preview_args = {"-n"};
    preview_args.insert(preview_args.end(), options_.numbers.begin(),
                        options_.numbers.end());
    Result<int> previewed =
        host_.run(vordale_, preview_args, nullptr, [&](std::string_view line) {
          if (kept.size() < kPreviewLinesKept) {
            kept.emplace_back(line);
          }
          if (line.starts_with(kDryRunPrefix) &&
              line.substr(kDryRunPrefix.size()).starts_with(kDryRunWarning)) {
            in_warnings = true;
          } else if (!line.starts_with(kDryRunPrefix)) {
            in_warnings = false;
          }
          if (in_warnings && ++warning_lines <= kPreviewLinesKept) {
            warnings.emplace_back(line);
          }
        });
    if (!previewed.ok()) {
      log_line("vordale-nightly: " + previewed.status().what() + ": " +
               previewed.status().reason());
      log_line("=== " + stamp() + " status 127");
      return kNoVordale;
    }
    if (*previewed == code(ExitStatus::kUsage)) {
      for (const std::string& line : kept) {
        log_as_printed(line);
      }
      log_line("=== " + stamp() +
               " status 1 (the preview refused the numbers; nothing "
               "was run)");
      return kUsage;
    }
    for (const std::string& line : warnings) {
      log_as_printed(line);
    }
    if (warning_lines > warnings.size()) {
      log_line("vordale-nightly: " + std::to_string(warning_lines - warnings.size()) +
               " more warning lines of the preview not kept");
    }
    if (warning_lines > 0 && !options_.allow_warnings) {
      log_line("=== " + stamp() +
               " status 76 (the preview warned; nothing was backed up or run; "
               "--allow-warnings lets such a night go on)");
      return kPreviewWarned;
    }
    return std::nullopt;
  }

  // The run, with this job's wait for a run by hand: its status.
  int run_board() {
    std::vector<std::string> run_args = {"--wait=" + std::to_string(options_.wait)};
    run_args.insert(run_args.end(), options_.numbers.begin(), options_.numbers.end());
    Result<int> ran = host_.run(vordale_, run_args, log_file_.get(), nullptr);
    const int status = ran.ok() ? *ran : kNoVordale;
    if (!ran.ok()) {
      log_line("vordale-nightly: " + ran.status().what() + ": " + ran.status().reason());
    }
    // The status line on a line of its own, also after output without a line end.
    Result<int64_t> size = log_file_->size();
    if (size.ok() && *size > 0) {
      Result<std::string> last = log_file_->read_at(*size - 1, 1);
      if (last.ok() && *last != "\n") {
        [[maybe_unused]] const Status ignored = log_file_->append("\r\n");
      }
    }
    log_line("=== " + stamp() + " status " + std::to_string(status));
    return status;
  }

  // A status when the night must end before the run.
  std::optional<int> back_up() {
    Result<Config> config = read_config(files_);
    std::string user_file = "SFUSERS.DAT";
    std::optional<Owner> owner;
    if (config.ok()) {
      user_file = config->filename;
      owner = required_user_file_owner(*config, files_);
    }
    const std::string taken = host_.local_time("%Y%m%d-%H%M%S");
    const std::string name = name_part(std::string_view(user_file));
    const Backup made = host_.back_up(user_file, owner,
                                      [&](int n) { return backup_name(name, taken, n); });
    if (made.outcome == Backup::Outcome::kNoUserFile) {
      return std::nullopt;  // vordale says so itself
    }
    if (made.outcome == Backup::Outcome::kFailed) {
      log_line("vordale-nightly: " + made.failure.what() + ": " + made.failure.reason());
      log_line("=== " + stamp() + " status 74 (no backup of " + user_file +
               " could be made; nothing was run)");
      return kNoBackup;
    }
    Result<std::vector<std::string>> names = host_.names_beside(user_file);
    if (names.ok()) {
      for (const std::string& old :
           backups_to_prune(*names, name, taken, static_cast<size_t>(options_.keep))) {
        [[maybe_unused]] const Status ignored = host_.remove_beside(user_file, old);
      }
    }
    return std::nullopt;
  }

  const Options& options_;
  const Settings& settings_;
  NightlyHost& host_;
  Privileges& privileges_;
  FileSystem& files_;
  std::string numbers_text_;
  std::string vordale_;
  std::string board_;
  std::string log_;
  std::string log_dir_;
  std::string log_name_;
  std::string account_;
  std::string mail_to_;
  std::unique_ptr<JobFile> log_file_;
  std::unique_ptr<JobFile> lock_file_;
};

// What the command line asks for: a night with its options, an answer to print
// (--help, --version), or a usage error with its reason.
struct Asked {
  std::optional<Options> night = std::nullopt;
  std::string answer = {};
  std::string why = {};  // set for a usage error
};

Asked usage_error(std::string why) {
  return Asked{.why = std::move(why)};
}

// The options before BOARD; `k` is left at the first word after them.
Asked read_options(std::span<const std::string> args, size_t& k, std::string& wait_text,
                   std::string& keep_text) {
  Options options;
  for (; k < args.size(); ++k) {
    const std::string& word = args[k];
    const bool last = k + 1 == args.size();
    if (word == "-h" || word == "--help" || word == "--version") {
      if (args.size() != 1) {
        return usage_error(word + " takes nothing else");
      }
      return Asked{.answer = word == "--version" ? "vordale-nightly " +
                                                       std::string(build::kVersion) + "\n"
                                                 : help_text()};
    }
    if (word == "-w" || word == "--wait") {
      if (last) {
        return usage_error(word + " needs a number of seconds");
      }
      wait_text = args[++k];
    } else if (word.starts_with("--wait=")) {
      wait_text = word.substr(7);
    } else if (word == "-k" || word == "--keep") {
      if (last) {
        return usage_error(word + " needs a count");
      }
      keep_text = args[++k];
    } else if (word.starts_with("--keep=")) {
      keep_text = word.substr(7);
    } else if (word == "--allow-warnings") {
      options.allow_warnings = true;
    } else if (word == "--") {
      ++k;
      break;
    } else if (word.size() > 1 && word[0] == '-') {
      return usage_error("unknown option " + word);
    } else {
      break;
    }
  }
  return Asked{.night = options};
}

Asked read_command_line(std::span<const std::string> args, const Settings& settings) {
  const std::string wait_setting = setting(settings, "VORDALE_NIGHTLY_WAIT");
  const std::string keep_setting = setting(settings, "VORDALE_NIGHTLY_KEEP");
  std::string wait_text =
      wait_setting.empty() ? std::to_string(kDefaultWait) : wait_setting;
  std::string keep_text =
      keep_setting.empty() ? std::to_string(kDefaultKeep) : keep_setting;
  size_t k = 0;
  Asked asked = read_options(args, k, wait_text, keep_text);
  if (!asked.night) {
    return asked;
  }
  Options& options = *asked.night;
  const std::optional<int64_t> wait = count_of(wait_text, kMaxWaitSeconds);
  if (!wait) {
    return usage_error("the wait is a number of seconds: " + wait_text);
  }
  const std::optional<int64_t> keep = count_of(keep_text, 1000000);
  if (!keep || *keep == 0) {
    return usage_error("the number of backups kept is a count of at least 1: " +
                       keep_text);
  }
  options.wait = *wait;
  options.keep = *keep;
  if (args.size() - k != 5) {
    return usage_error("BOARD and four numbers are needed");
  }
  options.board = args[k];
  options.numbers.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
  return asked;
}

}  // namespace

int run_nightly(std::span<const std::string> args, const Settings& settings,
                NightlyHost& host, Privileges& privileges, FileSystem& files) {
  const Asked asked = read_command_line(args, settings);
  if (asked.night) {
    return Night(*asked.night, settings, host, privileges, files).go();
  }
  if (!asked.why.empty()) {
    error_lines(host, std::string(kMe) + ": " + asked.why);
    error_lines(host, std::string(kUsageLine));
    return kUsage;
  }
  host.print(asked.answer);
  return 0;
}

}  // namespace vordale::nightly
