#include "run/run.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bulletin/bulletin_file.h"
#include "bulletin/document.h"
#include "bulletin/layout.h"
#include "platform/budget.h"
#include "ratio/decision.h"
#include "ratio/ratio.h"
#include "run/command_line.h"
#include "run/console_art.h"
#include "run/diagnostics.h"
#include "run/preview.h"
#include "run/preview_files.h"
#include "run/root_rule.h"
#include "run/run_lock.h"
#include "run/stages.h"
#include "run/undo.h"
#include "site/config.h"
#include "site/exempt.h"
#include "site/text_file.h"
#include "undo/journal.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

constexpr std::string_view kNoMemoryLine = " ERROR: NOT ENOUGH MEMORY!\n";

std::string partial_record_warning(size_t bytes) {
  return " WARNING: SFUSERS.DAT ends in a partial record of " + std::to_string(bytes) +
         " bytes, left unchanged!\n";
}

std::string cut_error(int64_t record_number) {
  return " ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD " +
         std::to_string(record_number) + "!\n";
}

std::string interrupted_line(int64_t records_done) {
  return " INTERRUPTED AFTER RECORD " + std::to_string(records_done) +
         ": THE REST WAS NOT CHECKED!\n";
}

std::string journal_failed_after(int64_t records_done) {
  return " ERROR: VORDALE.UND COULD NOT BE WRITTEN AFTER RECORD " +
         std::to_string(records_done) + ": THE REST WAS NOT CHECKED!\n";
}

// Why the scan stopped before the end of the file; one owner for all of them.
enum class StopReason {
  kNone,
  kInterrupted,
  kCut,
  kReadFailed,
  kJournalNotMade,  // the journal could not be made: nothing was changed
  kJournalFailed,   // a journal line could not be written
  kNoMemory,
};

struct Stop {
  StopReason reason = StopReason::kNone;
  int64_t record = 0;  // the record the scan stopped at (kCut: the first not whole)
};

// The lines a preview adds to the run; a real run adds none.
class Narration {
 public:
  virtual ~Narration() = default;
  virtual void start(TextOutput&) {}
  virtual void found(TextOutput&, const Config&, const std::optional<ExemptList>&,
                     const std::string& /*full_path*/) {}
  // Every record the scan reads, at any level.
  virtual void saw_record(RecordBytes) {}
  virtual void outcome(TextOutput&, const PreviewFacts&, const BulletinOutlook&) {}
  // The status a real run would have ended with at its open, when it differs.
  virtual std::optional<ExitStatus> foreseen_status() const { return std::nullopt; }
};

#ifndef VORDALE_SMALL_MEMORY
constexpr std::string_view kPreviewPrefix = " DRY RUN: ";

// A real run adds no line to standard output, but the warnings a preview would give
// go to standard error, one line each, so a sysop at the console sees them too.
class RunNarration final : public Narration {
 public:
  explicit RunNarration(ErrorOutput& err) : err_(err) {}
  void outcome(TextOutput&, const PreviewFacts& facts, const BulletinOutlook&) override {
    std::string warning;
    const auto tell = [&] {
      if (!warning.empty()) {
        err_.line("vordale: " + warning);
        warning.clear();
      }
    };
    // The preview's lines each begin " DRY RUN: " and end "\n"; a warning cut into
    // several lines is one line here.
    for (std::string_view line : preview_warnings(facts)) {
      line.remove_prefix(std::min(line.size(), kPreviewPrefix.size()));
      if (line.ends_with('\n')) {
        line.remove_suffix(1);
      }
      if (line.starts_with("WARNING: ")) {
        tell();
      } else if (!warning.empty()) {
        warning += ' ';
      }
      warning += line;
    }
    tell();
  }

 private:
  ErrorOutput& err_;
};
#endif

class PreviewNarration final : public Narration {
 public:
  explicit PreviewNarration(FileSystem& files) : files_(files) {}
  void start(TextOutput& out) override { out.write(kPreviewFirstLine); }
  void found(TextOutput& out, const Config& config,
             const std::optional<ExemptList>& exempt,
             const std::string& full_path) override {
    for (const std::string& line : describe_config(config, exempt, full_path)) {
      out.write(line);
    }
    would_fail_open_ = !files_.may_write(config.filename).ok();
    if (exempt) {
      // The list again, as written: its own table keeps only the folded names.
      exemption_.emplace();
      const TextFileRead read =
          read_dos_lines(files_, std::string(kExemptFileName), ExemptionMatch::kQuoteKeep,
                         [this](std::string_view text, bool longer) {
                           exemption_->add_line(text, longer);
                           return true;
                         });
      if (!read.status.ok()) {
        exemption_.reset();
      }
    }
  }
  void saw_record(RecordBytes record) override {
    if (exemption_) {
      exemption_->saw_name(record_name(record));
    }
  }
  void outcome(TextOutput& out, const PreviewFacts& facts,
               const BulletinOutlook& bulletin) override {
    for (const std::string& line : describe_outcome(facts, bulletin)) {
      out.write(line);
    }
    for (const std::string& line : preview_warnings(facts)) {
      out.write(line);
    }
    // A name further on in a file read only in part may yet match.
    if (exemption_ && facts.scan == ScanCoverage::kWholeFile) {
      for (const std::string& line : exemption_->warnings()) {
        out.write(line);
      }
    }
    if (would_fail_open_) {
      out.write(kPreviewWouldStopAtOpen);
    }
  }
  std::optional<ExitStatus> foreseen_status() const override {
    if (would_fail_open_) {
      return ExitStatus::kUserFileNotWritable;
    }
    return std::nullopt;
  }

 private:
  FileSystem& files_;
  bool would_fail_open_ = false;
  std::optional<ExemptionMatch> exemption_;
};

// The scan's work for every record: records of the scanned level that are not
// exempt are judged, written when their level changes, then reported. The board may
// change the file while the run goes, so a record is read again right before its
// level is written, and the copy the file holds then is the one judged.
class UserPass {
 public:
  UserPass(const Config& config, const std::optional<ExemptList>& exempt,
           const Levels& levels, UserFileHandle& file, JournalWriter& journal,
           JournalHead head, BulletinLines& doc, Host& host)
      : config_(config),
        exempt_(exempt),
        levels_(levels),
        file_(file),
        journal_(journal),
        head_(std::move(head)),
        doc_(doc),
        host_(host),
        listing_(listing_mode(levels)) {
    scratch_.reserve(256);
  }

  // A block as read, before its records are visited: the journal's lines of the
  // first group of its changes reach the disk before any of their levels is written.
  ScanStep block(int64_t first_record, std::span<const uint8_t> records) {
    block_ = records;
    block_first_ = first_record;
    planned_to_ = first_record - 1;
    return plan(first_record);
  }

  ScanStep operator()(int64_t record_number, RecordBytes record) {
    if (host_.interrupts.requested()) {
      return stop(StopReason::kInterrupted, record_number);
    }
    if constexpr (budget::kJournalGroups) {
      if (record_number > planned_to_ && plan(record_number) == ScanStep::kStop) {
        return ScanStep::kStop;
      }
    }
    return judge(record_number, record, /*fresh=*/false);
  }

  const Stop& stopped() const { return stop_; }
  // Records the scan's own reason to stop, when no visit gave one.
  void scan_ended(const ScanResult& scan) {
    if (stop_.reason != StopReason::kNone) {
      return;
    }
    if (scan.end == ScanEnd::kReadFailed) {
      stop_ = {StopReason::kReadFailed, scan.records + 1};
      report(host_.err, scan.failure);
    } else if (scan.end == ScanEnd::kCut) {
      stop_ = {StopReason::kCut, first_missing_record_now()};
    }
  }
  bool write_failed() const { return write_failed_; }
  const PreviewCounts& counts() const { return counts_; }

 private:
  ScanStep stop(StopReason reason, int64_t record_number) {
    stop_ = {reason, record_number};
    return ScanStep::kStop;
  }

  // How a record of the scanned level stands: the one judgement the journal's plan
  // and the visit share, so the lines name the changes the visits make.
  struct Judged {
    bool judged = false;  // of the scanned level and not exempt
    bool exempt = false;
    UserRecord user;
    Standing standing;
    Decision decision;
  };
  Judged judge_copy(RecordBytes record) const {
    Judged j;
    const int16_t current_level = record_level(record);
    if (current_level != levels_.checking_level) {
      return j;
    }
    j.user = decode_user_record(record);
    if (exempt_ && is_exempt_user(*exempt_, j.user.username)) {
      j.exempt = true;
      return j;
    }
    j.judged = true;
    j.standing = ratio_standing(j.user.uploads, j.user.downloads, levels_.ratio,
                                config_.zero_to_zero);
    j.decision = decide_user_level(levels_, current_level, j.standing.verdict);
    return j;
  }

  // The lines of the block's changes from record `from` on, as many as the journal's
  // buffer holds, then the journal to the disk: one group.
  ScanStep plan(int64_t from) {
    if (host_.interrupts.requested()) {
      return ScanStep::kGoOn;  // the visit stops the scan
    }
    const auto records = static_cast<int64_t>(block_.size() / kRecordSize);
    if (listing_) {
      planned_to_ = block_first_ + records - 1;  // a listing changes no level
      return ScanStep::kGoOn;
    }
    int64_t n = from;
    for (; n < block_first_ + records; ++n) {
      const RecordBytes record(
          block_.data() + static_cast<size_t>(n - block_first_) * kRecordSize,
          kRecordSize);
      const Judged j = judge_copy(record);
      if (!j.judged || j.decision.given_level == j.user.security_level) {
        continue;
      }
      if (!journal_.begun()) {
        if (Status made = journal_.begin(head_); !made.ok()) {
          report(host_.err, made);
          return stop(StopReason::kJournalNotMade, from);
        }
      }
      if (journal_.full()) {
        break;
      }
      if (Status noted = journal_.add(n, j.user.username, j.user.security_level,
                                      j.decision.given_level);
          !noted.ok()) {
        report(host_.err, noted);
        return stop(StopReason::kJournalFailed, from);
      }
    }
    planned_to_ = n - 1;
    if (journal_.begun()) {
      if (Status durable = journal_.make_durable(); !durable.ok()) {
        report(host_.err, durable);
        return stop(StopReason::kJournalFailed, from);
      }
    }
    return ScanStep::kGoOn;
  }

  int64_t first_missing_record_now() {
    Result<int64_t> size = file_.size();
    return size.ok() ? first_missing_record(*size) : 0;
  }

  ScanStep judge(int64_t record_number, RecordBytes record, bool fresh) {
    const Judged j = judge_copy(record);
    if (!j.judged) {
      counts_.exempt += j.exempt ? 1 : 0;
      return ScanStep::kGoOn;
    }
    const UserRecord& user = j.user;
    const Standing& standing = j.standing;
    const Decision& decision = j.decision;
    const int16_t current_level = user.security_level;

    if (decision.given_level != current_level) {
      // A stop (Ctrl-Z) after the record was read would let the board change it
      // unseen before the write: the record is read again, and again after a stop.
      if (!fresh || host_.interrupts.continued() != read_epoch_) {
        std::array<uint8_t, kRecordSize> now{};
        do {
          read_epoch_ = host_.interrupts.continued();
          const Reread got = reread_user_record(file_, record_number, now);
          switch (got.state) {
            case RecordRead::kWhole:
              break;
            case RecordRead::kGone:
              return stop(StopReason::kCut, first_missing_record_now());
            case RecordRead::kFailed:
              report(host_.err, got.failure);
              return stop(StopReason::kReadFailed, record_number);
          }
        } while (read_epoch_ != host_.interrupts.continued());
        if (!std::equal(now.begin(), now.end(), record.begin())) {
          return judge(record_number, RecordBytes(now), /*fresh=*/true);
        }
      }
      const ScanStep written = write_level(record_number, user.username, current_level,
                                           decision.given_level, fresh);
      if (written == ScanStep::kStop || stop_.reason != StopReason::kNone) {
        return ScanStep::kStop;
      }
      if (last_write_failed_) {
        return ScanStep::kGoOn;
      }
    }
    const std::string_view line =
        compose_result_line(scratch_, decision, user.username, config_.ulds_dlds,
                            user.uploads, standing.dloads);
    try {
      doc_.append_doc_line(line);
    } catch (const std::bad_alloc&) {
      // The change is made: it is still named on standard output, then the scan
      // stops as an interrupt would.
      stop_ = {StopReason::kNoMemory, record_number + 1};
    }
    host_.out.write(std::string_view(line.data(), line.size() + 1));  // and its "\n"
    switch (decision.verdict) {
      case Verdict::kToBadLevel:
        ++counts_.degraded;
        break;
      case Verdict::kToGoodLevel:
        ++counts_.upgraded;
        break;
      case Verdict::kUnchanged:
      case Verdict::kListed:
        ++counts_.left;
        break;
    }
    return stop_.reason == StopReason::kNone ? ScanStep::kGoOn : ScanStep::kStop;
  }

  // The level reaches the file before any line claims it, and the journal names it
  // before that: a write that fails is reported as such and its result line is never
  // shown or stored.
  // Its line reaches the disk before the level does (a rollback journal's rule), so
  // no crash can leave a level the journal does not name: with the group's lines
  // planned before, or alone. `fresh`: the record was judged on a fresh copy, whose
  // change the group's lines may not name.
  ScanStep write_level(int64_t record_number, std::string_view name, int16_t old_level,
                       int16_t new_level, bool fresh) {
    last_write_failed_ = false;
    if (!journal_.begun()) {
      if (Status made = journal_.begin(head_); !made.ok()) {
        report(host_.err, made);
        return stop(StopReason::kJournalNotMade, record_number);
      }
    }
    if (!budget::kJournalGroups || fresh || planned_to_ < record_number) {
      if (Status noted = journal_.note(record_number, name, old_level, new_level);
          !noted.ok()) {
        report(host_.err, noted);
        return stop(StopReason::kJournalFailed, record_number);
      }
    }
    const LevelWritten result =
        write_user_level(file_, record_number, new_level, old_level);
    const Status& failure = result.failure;
    switch (result.state) {
      case LevelWrite::kWritten:
        return ScanStep::kGoOn;
      case LevelWrite::kCut:
        // No change is named for a record the board cut off under the write.
        report(host_.err, failure);
        return stop(StopReason::kCut, first_missing_record_now());
      case LevelWrite::kFailed:
      case LevelWrite::kTorn:
        break;
    }
    write_failed_ = true;
    last_write_failed_ = true;
    host_.out.write(level_write_error(name, record_number));
    report(host_.err, failure);
    return ScanStep::kGoOn;
  }

  const Config& config_;
  const std::optional<ExemptList>& exempt_;
  const Levels& levels_;
  UserFileHandle& file_;
  JournalWriter& journal_;
  JournalHead head_;
  BulletinLines& doc_;
  Host& host_;
  bool listing_;
  bool write_failed_ = false;
  bool last_write_failed_ = false;
  uint64_t read_epoch_ = 0;  // the interrupts' continued() when the record was read
  std::span<const uint8_t> block_;  // the block in hand, as read
  int64_t block_first_ = 1;         // its first record's number
  int64_t planned_to_ = 0;          // the last record whose change the journal names
  PreviewCounts counts_{};
  Stop stop_;
  std::string scratch_;  // where every result line is composed
};

// The footer lines as the bulletin and the console show them.
struct Footer {
  std::array<std::string, 3> padded;
  std::array<std::string, 3> framed;
};

Footer make_footer(const Config& config) {
  Footer footer;
  for (size_t k = 0; k < config.bbs_lines.size(); ++k) {
    footer.padded[k] = pad_right(config.bbs_lines[k], kFooterWidth);
    footer.framed[k] = frame_bbs_line(footer.padded[k]);
  }
  return footer;
}

// The stop's line on standard output; true when it is a failure of the run.
bool report_stop(TextOutput& out, const Stop& stop) {
  switch (stop.reason) {
    case StopReason::kNone:
      return false;
    case StopReason::kInterrupted:
      out.write(interrupted_line(stop.record - 1));
      return false;
    case StopReason::kReadFailed:
      out.write(" ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\n");
      return true;
    case StopReason::kCut:
      out.write(cut_error(stop.record));
      return true;
    case StopReason::kJournalNotMade:
      out.write(" ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\n");
      return true;
    case StopReason::kJournalFailed:
      out.write(journal_failed_after(stop.record - 1));
      return true;
    case StopReason::kNoMemory:
      out.write(kNoMemoryLine);
      return true;
  }
  return true;
}

// A stop that leaves yesterday's bulletin: a piece of the list is no list.
bool keeps_old_bulletin(StopReason reason) {
  return reason == StopReason::kInterrupted || reason == StopReason::kJournalNotMade ||
         reason == StopReason::kJournalFailed || reason == StopReason::kNoMemory;
}

// A checking or listing run, real or previewed: `files` is the host's file system,
// or in a preview one that takes every write and keeps none.
ExitStatus check_levels(const Command& command, FileSystem& files, Narration& narration,
                        Host& host) {
  TextOutput& out = host.out;
  host.console.clrscr();
  narration.start(out);
  const std::string version = padded_version();

  // The site: the configuration and the exemption list.
  std::variant<Config, ExitStatus> read = read_board_config(host);
  if (const ExitStatus* status = std::get_if<ExitStatus>(&read)) {
    return *status;
  }
  const Config& config = std::get<Config>(read);
  const Footer footer = make_footer(config);
  // A run that stops before its scan: the footer, and everything printed flushed.
  const auto end_early = [&](ExitStatus status) {
    draw_console_footer(host.console, config.outlines, footer.padded);
    if (Status flushed = out.flush(); !flushed.ok()) {
      report(host.err, flushed);
    }
    return status;
  };
  std::optional<ExemptList> exempt;
  if (config.exempt_use) {
    Result<ExemptList> loaded = load_exempt_list(host.files);
    if (loaded.ok()) {
      exempt = std::move(*loaded);
      out.write(" EXEMPTION LIST: ACTIVE!\n");
    } else if (loaded.status().absent()) {
      out.write(" EXEMPTION LIST: NOT FOUND!\n");
      report(host.err, loaded.status());
    } else {
      // A list that is there but cannot be read is no missing list: the sysops it
      // names would be judged.
      out.write(" ERROR: EXEMPT.TXT COULD NOT BE READ: NOTHING WAS CHANGED!\n");
      report(host.err, loaded.status());
      return end_early(ExitStatus::kCompletedWithFailures);
    }
  }

  // The user file.
  std::variant<OpenedUserFile, ExitStatus> opened =
      open_board_user_file(config, files, host, [&](const std::string& full_path) {
        narration.found(out, config, exempt, full_path);
      });
  if (const ExitStatus* status = std::get_if<ExitStatus>(&opened)) {
    return *status;
  }
  UserFileHandle& user_file = *std::get<OpenedUserFile>(opened).file;
  const std::string& full_path = std::get<OpenedUserFile>(opened).full_path;

  const Levels levels{
      .checking_level = command.numbers[0],
      .good_level = command.numbers[1],
      .bad_level = command.numbers[2],
      .ratio = command.numbers[3],
  };
  // A listing writes nothing, so it never waits for another run.
  const LockOutcome lock =
      listing_mode(levels)
          ? LockOutcome::kNotNeeded
          : wait_for_run_lock(user_file, full_path, host, command.wait_seconds);
  if (lock == LockOutcome::kTimedOut) {
    out.write(lock_timeout_line(*command.wait_seconds));
    return end_early(ExitStatus::kRefused);
  }

  // The bulletin is written into its new file as the scan goes.
  BulletinFile doc(files,
                   config.writefile_use ? BulletinWanted::kYes : BulletinWanted::kNo);
  append_bulletin_header(doc, build_version_line(version));
  draw_console_banner(host.console, version);
  const std::string title = build_title_line(levels);
  out.write(title + "\n\n");
  doc.append_doc_line(title);
  doc.append_doc_line(kBlankLine);

  // The scan.
  JournalWriter journal(files);
  const Result<int64_t> size_at_start = user_file.size();
  JournalHead head{.local_time = host.clock.local_time(),
                   .numbers = command.numbers,
                   .user_file_path = full_path,
                   .user_file_size = size_at_start.ok() ? *size_at_start : 0};
  UserPass pass(config, exempt, levels, user_file, journal, std::move(head), doc, host);
  ScanResult scan;
  Stop stop;
  const std::optional<size_t> free_memory = host.memory.largest_free();
  if (lock == LockOutcome::kInterrupted) {
    stop = {StopReason::kInterrupted, 1};  // stopped while waiting: nothing checked
  } else if (free_memory && *free_memory < budget::kScanHeapBytes) {
    // The scan holds a fixed amount, so memory can stop a run only here, before
    // anything was written.
    out.write(kNoMemoryLine);
    [[maybe_unused]] const Status flushed = out.flush();
    return ExitStatus::kCompletedWithFailures;
  } else {
    try {
      const auto visit = [&pass, &narration](int64_t n, RecordBytes r) {
        narration.saw_record(r);
        return pass(n, r);
      };
      if constexpr (budget::kJournalGroups) {
        scan = scan_user_file(user_file, visit,
                              [&pass](int64_t first, std::span<const uint8_t> records) {
                                return pass.block(first, records);
                              });
      } else {
        scan = scan_user_file(user_file, visit);
      }
      pass.scan_ended(scan);
      stop = pass.stopped();
    } catch (const std::bad_alloc&) {
      stop = {StopReason::kNoMemory, 0};
    }
  }

  // The report.
  bool failed = pass.write_failed();
  failed = report_stop(out, stop) || failed;
  if (stop.reason == StopReason::kNone && scan.partial_bytes != 0) {
    out.write(partial_record_warning(scan.partial_bytes));
  }
  if (!user_file.still_named_by(config.filename)) {
    out.write(" WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE RUN!\n");
    failed = true;
  }
  const bool old_bulletin_stays = keeps_old_bulletin(stop.reason);
  append_bulletin_footer(doc, config.outlines, footer.framed);
  const ExemptionList exemption = !config.exempt_use ? ExemptionList::kNotAsked
                                  : exempt           ? ExemptionList::kLoaded
                                                     : ExemptionList::kAskedButMissing;
  const PreviewFacts facts{.levels = levels,
                           .counts = pass.counts(),
                           .exemption = exemption,
                           .scan = stop.reason == StopReason::kNone
                                       ? ScanCoverage::kWholeFile
                                       : ScanCoverage::kStoppedEarly};
  BulletinOutlook bulletin{.fate = BulletinOutlook::Fate::kWritten,
                           .lines = doc.total_lines()};
  if (!config.writefile_use) {
    bulletin.fate = BulletinOutlook::Fate::kNotWritten;
  } else if (stop.reason == StopReason::kInterrupted) {
    bulletin.fate = BulletinOutlook::Fate::kKeptByInterrupt;
  } else if (old_bulletin_stays) {
    bulletin.fate = BulletinOutlook::Fate::kKeptAfterFailure;
  }
  narration.outcome(out, facts, bulletin);
  draw_console_footer(host.console, config.outlines, footer.padded);

  // Everything printed so far, the journal and then the user file reach the disk
  // before the bulletin is put in place: a bulletin (or a log) never names a change
  // that the disk does not hold.
  if (Status flushed = out.flush(); !flushed.ok()) {
    failed = true;
  }
  if (journal.begun()) {
    const JournalEnd end =
        stop.reason == StopReason::kNone ? JournalEnd::kEnded : JournalEnd::kStopped;
    if (Status finished = journal.finish(end); !finished.ok()) {
      report(host.err, finished);
      failed = true;
    }
    if (Status synced = user_file.sync(); !synced.ok()) {
      report(host.err, synced);
      failed = true;
    }
  }

  if (!old_bulletin_stays && config.writefile_use) {
    if (Status written = doc.finish(); !written.ok()) {
      out.write(" ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\n");
      report(host.err, written);
      failed = true;
    }
  }
  if (Status flushed = out.flush(); !flushed.ok()) {
    report(host.err, flushed);
    failed = true;
  }
  if (stop.reason == StopReason::kInterrupted) {
    return ExitStatus::kInterrupted;
  }
  if (const std::optional<ExitStatus> foreseen = narration.foreseen_status()) {
    return *foreseen;
  }
  return failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted;
}

// The usage screen, then `why` when there is one.
void show_usage(std::string_view why, Host& host) {
  host.console.clrscr();
  host.out.write(usage_screen(padded_version()));
  host.out.write(why);
  [[maybe_unused]] const Status flushed = host.out.flush();
}

ExitStatus dispatch(std::span<const std::string> args, Host& host,
                    Privileges& privileges) {
  const Command command = parse_command_line(args);
  // Whatever reads the board (a run, a preview, an undo) first settles who it runs
  // as; the answers and the usage screen read nothing.
  if (command.kind != CommandKind::kHelp && command.kind != CommandKind::kVersion &&
      command.kind != CommandKind::kUsage) {
    std::string refusal;
    if (!settle_root_rule(privileges, "vordale", refusal)) {
      host.err.line(refusal);
      return ExitStatus::kRefused;
    }
  }
  switch (command.kind) {
    // The answers are no run: they neither clear the screen nor draw.
    case CommandKind::kHelp:
    case CommandKind::kVersion: {
      host.out.write(command.kind == CommandKind::kHelp ? help_screen(padded_version())
                                                        : version_text());
      [[maybe_unused]] const Status flushed = host.out.flush();
      return ExitStatus::kCompleted;
    }
    case CommandKind::kUsage: {
      show_usage(command.bad_argument != 0 ? bad_number_line(command.bad_argument) : "",
                 host);
      if (command.stray_word) {
        report(host.err, "'" + *command.stray_word + "'",
               stray_word_reason(*command.stray_word));
      }
      return ExitStatus::kUsage;
    }
    case CommandKind::kUndo:
      return run_undo(UndoMode::kReal, host, command.wait_seconds);
    case CommandKind::kPreviewUndo:
      return run_undo(UndoMode::kPreview, host, command.wait_seconds);
    case CommandKind::kRun: {
#ifdef VORDALE_SMALL_MEMORY
      // DOS: the code segment has no room for them; the preview still warns.
      Narration warnings;
#else
      RunNarration warnings(host.err);
#endif
      return check_levels(command, host.files, warnings, host);
    }
    case CommandKind::kPreview: {
      PreviewFiles files(host.files);
      PreviewNarration narration(host.files);
      return check_levels(command, files, narration, host);
    }
  }
  return ExitStatus::kUsage;
}

}  // namespace

ExitStatus run(std::span<const std::string> args, Host& host) {
  NoPrivileges none;
  return run(args, host, none);
}

ExitStatus refuse_command_line(std::string_view why, Host& host) {
  show_usage(why, host);
  return ExitStatus::kUsage;
}

ExitStatus run(std::span<const std::string> args, Host& host, Privileges& privileges) {
  try {
    return dispatch(args, host, privileges);
  } catch (const std::bad_alloc&) {
    // Only the scan changes the user file, and it stops by itself when memory runs
    // out; anywhere else nothing was written yet.
    host.out.write(kNoMemoryLine);
    [[maybe_unused]] const Status flushed = host.out.flush();
    return ExitStatus::kCompletedWithFailures;
  }
}

}  // namespace vordale
