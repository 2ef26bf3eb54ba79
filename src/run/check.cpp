#include "run/check.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "bulletin/bulletin_file.h"
#include "bulletin/document.h"
#include "bulletin/layout.h"
#include "platform/budget.h"
#include "ratio/decision.h"
#include "ratio/ratio.h"
#include "run/board_walk.h"
#include "run/command_line.h"
#include "run/console_art.h"
#include "run/diagnostics.h"
#include "run/messages.h"
#include "run/preview.h"
#include "run/preview_files.h"
#include "run/run_lock.h"
#include "run/stages.h"
#include "site/config.h"
#include "site/exempt.h"
#include "site/text_file.h"
#include "undo/journal.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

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
class CheckNarration : public Narration {
 public:
  // The exemption list as the run uses it, once read (before the user file is
  // looked for); it outlives the narration's calls.
  virtual void exemption(const std::optional<ExemptList>&) {}
  // Whether saw_record wants the records: asked once, before the scan.
  virtual bool sees_records() const { return false; }
  // Every record the scan reads, at any level.
  virtual void saw_record(RecordBytes) {}
  virtual void outcome(TextOutput&, const PreviewFacts&, const BulletinOutlook&) {}
};

// A real run adds no line to standard output, but the warnings a preview would give
// go to standard error, one line each, so a sysop at the console sees them too.
class RunWarnings final : public CheckNarration {
 public:
  explicit RunWarnings(ErrorOutput& err) : err_(err) {}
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
      line.remove_prefix(std::min(line.size(), kDryRunPrefix.size()));
      if (line.ends_with('\n')) {
        line.remove_suffix(1);
      }
      if (line.starts_with(kDryRunWarning)) {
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

class CheckPreview final : public PreviewOf<CheckNarration> {
 public:
  using PreviewOf::PreviewOf;
  void exemption(const std::optional<ExemptList>& exempt) override { exempt_ = &exempt; }
  void found(TextOutput& out, const Config& config,
             const std::string& full_path) override {
    PreviewOf::found(out, config, full_path);
    if (*exempt_) {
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
  bool sees_records() const override { return true; }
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
    tell_stop_at_open(out, "run");
  }

 private:
  void describe(TextOutput& out, const Config& config,
                const std::string& full_path) override {
    for (const std::string& line : describe_config(config, *exempt_, full_path)) {
      out.write(line);
    }
  }

  const std::optional<ExemptList>* exempt_ = nullptr;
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
        interrupt_flag_(flag_of(host.interrupts)),
        listing_(listing_mode(levels)) {}

  // A block as read, before its records are visited: the journal's lines of the
  // first group of its changes reach the disk before any of their levels is written.
  ScanStep block(int64_t first_record, std::span<const uint8_t> records) {
    block_ = records;
    block_first_ = first_record;
    planned_to_ = first_record - 1;
    return plan(first_record);
  }

  ScanStep operator()(int64_t record_number, RecordBytes record) {
    if (interrupted()) {
      return stop(StopReason::kInterrupted, record_number);
    }
    if constexpr (budget::kJournalGroups) {
      if (record_number > planned_to_ && plan(record_number) == ScanStep::kStop) {
        return ScanStep::kStop;
      }
    }
    if constexpr (budget::kQuickPaths) {
      if (record_level(record) != levels_.checking_level) {
        return ScanStep::kGoOn;  // most records: not of the scanned level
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

  // Asked before every record: where the host keeps the request as a flag, it is
  // read first, and the host is asked only when it is set.
  bool interrupted() const {
    if constexpr (budget::kQuickPaths) {
      return *interrupt_flag_ != 0 && host_.interrupts.requested();
    } else {
      return host_.interrupts.requested();
    }
  }

  // The host's flag, or where it has none one that is always set (natively).
  static constexpr volatile std::sig_atomic_t kAskTheHost = 1;
  static const volatile std::sig_atomic_t* flag_of(const Interrupts& interrupts) {
    if constexpr (budget::kQuickPaths) {
      const volatile std::sig_atomic_t* const flag = interrupts.flag();
      return flag != nullptr ? flag : &kAskTheHost;
    } else {
      return nullptr;  // never read: the host is always asked
    }
  }

  // How a record of the scanned level stands: the one judgement the journal's plan
  // and the visit share, so the lines name the changes the visits make.
  struct Judged {
    bool judged = false;  // of the scanned level and not exempt
    bool exempt = false;
    UserRecord user;
    Judgement standing;
    Decision decision;
  };
  Judged judge_copy(RecordBytes record) const {
    Judged j;
    const int16_t current_level = record_level(record);
    if (current_level != levels_.checking_level) {
      return j;
    }
    j.user = decode_user_record(record);
    static_assert(kNameOffset + kPaddedNameRoom <= kRecordSize);  // the name's area
    if (exempt_ && is_exempt_user(*exempt_, PaddedName{j.user.username})) {
      j.exempt = true;
      return j;
    }
    j.judged = true;
    if constexpr (budget::kQuickPaths) {
      if (listing_) {
        // A listing names every user at the level held, whatever the ratio says: of
        // the judgement only the downloads the line shows are needed.
        j.standing = {Verdict::kListed,
                      shown_downloads(j.user.uploads, j.user.downloads)};
        j.decision = {current_level, Verdict::kListed};
        return j;
      }
    }
    j.standing = judge_ratio(j.user.uploads, j.user.downloads, levels_.ratio,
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
    if (record_level(record) != levels_.checking_level) {
      return ScanStep::kGoOn;  // most records: not of the scanned level
    }
    const Judged j = judge_copy(record);
    if (!j.judged) {
      counts_.exempt += j.exempt ? 1 : 0;
      return ScanStep::kGoOn;
    }
    const UserRecord& user = j.user;
    const Decision& decision = j.decision;
    const int16_t current_level = user.security_level;

    if (decision.given_level != current_level) {
      // A stop (Ctrl-Z) after the record was read would let the board change it
      // unseen before the write: the record is read again, and again after a stop.
      if (!fresh || host_.interrupts.continued() != read_epoch_) {
        std::array<uint8_t, kRecordSize> now{};
        const Reread got =
            reread_without_stop(file_, record_number, now, host_.interrupts);
        read_epoch_ = got.continued;
        switch (got.state) {
          case RecordRead::kWhole:
            break;
          case RecordRead::kGone:
            return stop(StopReason::kCut, first_missing_record_now());
          case RecordRead::kFailed:
            report(host_.err, got.failure);
            return stop(StopReason::kReadFailed, record_number);
        }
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
    return show_result(record_number, j);
  }

  // The record's result line, in the bulletin and on standard output, and counted.
  ScanStep show_result(int64_t record_number, const Judged& j) {
    const std::string_view line =
        lines_.compose(j.decision, j.user.username, config_.ulds_dlds, j.user.uploads,
                       j.standing.dloads);
    try {
      doc_.append_one_line(line);  // a result line holds no LF
    } catch (const std::bad_alloc&) {
      // The change is made: it is still named on standard output, then the scan
      // stops as an interrupt would.
      stop_ = {StopReason::kNoMemory, record_number + 1};
    }
    host_.out.write_line(std::string_view(line.data(), line.size() + 1));  // and its "\n"
    switch (j.decision.verdict) {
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
    host_.out.write(messages::level_not_written(name, record_number));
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
  const volatile std::sig_atomic_t* interrupt_flag_;
  bool listing_;
  bool write_failed_ = false;
  bool last_write_failed_ = false;
  uint64_t read_epoch_ = 0;  // the interrupts' continued() when the record was read
  std::span<const uint8_t> block_;  // the block in hand, as read
  int64_t block_first_ = 1;         // its first record's number
  int64_t planned_to_ = 0;          // the last record whose change the journal names
  PreviewCounts counts_{};
  Stop stop_;
  ResultLineComposer lines_;  // where every result line is composed
};

// The stop's line on standard output; true when it is a failure of the run.
bool report_stop(TextOutput& out, const Stop& stop) {
  switch (stop.reason) {
    case StopReason::kNone:
      return false;
    case StopReason::kInterrupted:
      out.write(messages::interrupted_after(stop.record - 1, "CHECKED"));
      return false;
    case StopReason::kReadFailed:
      out.write(messages::kUserFileUnreadable);
      return true;
    case StopReason::kCut:
      out.write(messages::cut_during_run(stop.record));
      return true;
    case StopReason::kJournalNotMade:
      out.write(messages::kJournalNotMade);
      return true;
    case StopReason::kJournalFailed:
      out.write(messages::journal_failed_in_run(stop.record - 1));
      return true;
    case StopReason::kNoMemory:
      out.write(messages::kNoMemory);
      return true;
  }
  return true;
}

// A stop that leaves yesterday's bulletin: a piece of the list is no list.
bool keeps_old_bulletin(StopReason reason) {
  return reason == StopReason::kInterrupted || reason == StopReason::kJournalNotMade ||
         reason == StopReason::kJournalFailed || reason == StopReason::kNoMemory;
}

// A checking or listing run, real or previewed, over the walk every run and undo
// share: the exemption list before the user file, then the scan with its result
// lines into the bulletin, and the report.
class CheckRun final : public BoardWalk<CheckRun> {
 public:
  // `files` is the host's file system, or in a preview one that takes every write
  // and keeps none.
  CheckRun(const Command& command, FileSystem& files, CheckNarration& narration,
           Host& host)
      : BoardWalk(files, narration, host, command.wait_seconds),
        command_(command),
        narration_(narration),
        levels_{
            .checking_level = command.numbers[0],
            .good_level = command.numbers[1],
            .bad_level = command.numbers[2],
            .ratio = command.numbers[3],
        } {}

 private:
  friend BoardWalk;

  // A listing writes nothing, so it never waits for another run.
  bool writes() const { return !listing_mode(levels_); }

  // The exemption list that line 2 of VORDALE.CFG may ask for.
  std::optional<ExitStatus> read_site() {
    if (config().exempt_use) {
      Result<ExemptList> loaded = load_exempt_list(host_.files);
      if (loaded.ok()) {
        exempt_ = std::move(*loaded);
        out_.write(messages::kExemptActive);
      } else if (loaded.status().absent()) {
        out_.write(messages::kExemptNotFound);
        report(host_.err, loaded.status());
      } else {
        // A list that is there but cannot be read is no missing list: the sysops it
        // names would be judged.
        out_.write(messages::kExemptUnreadable);
        report(host_.err, loaded.status());
        return end_early(ExitStatus::kCompletedWithFailures);
      }
    }
    narration_.exemption(exempt_);
    return std::nullopt;
  }

  ExitStatus walk(LockOutcome lock) {
    if (lock == LockOutcome::kTimedOut) {
      out_.write(messages::lock_timed_out(*wait_seconds_));
      return end_early(ExitStatus::kRefused);
    }
    // The bulletin is written into its new file as the scan goes.
    BulletinFile doc(files_,
                     config().writefile_use ? BulletinWanted::kYes : BulletinWanted::kNo);
    begin_report(doc);
    JournalWriter journal(files_);
    UserPass pass(config(), exempt_, levels_, *file_, journal, journal_head(), doc,
                  host_);
    const std::optional<size_t> free_memory = host_.memory.largest_free();
    if (lock == LockOutcome::kInterrupted) {
      stop_ = {StopReason::kInterrupted, 1};  // stopped while waiting
    } else if (free_memory && *free_memory < budget::kScanHeapBytes) {
      // The scan holds a fixed amount, so memory can stop a run only here, before
      // anything was written.
      out_.write(messages::kNoMemory);
      [[maybe_unused]] const Status flushed = out_.flush();
      return ExitStatus::kCompletedWithFailures;
    } else {
      scan(pass);
    }
    const bool failed = report_scan(pass, doc);
    return finish(failed, journal, doc);
  }

  // A run that stops before its scan: the footer, and everything printed flushed.
  ExitStatus end_early(ExitStatus status) {
    close_screen();
    return status;
  }

  // The bulletin's header, the console's banner and the title line.
  void begin_report(BulletinFile& doc) {
    const std::string version = padded_version();
    append_bulletin_header(doc, build_version_line(version));
    draw_console_banner(host_.console, version);
    const std::string title = build_title_line(levels_);
    out_.write(title + "\n\n");
    doc.append_doc_line(title);
    doc.append_doc_line(kBlankLine);
  }

  JournalHead journal_head() {
    const Result<int64_t> size_at_start = file_->size();
    return JournalHead{.local_time = host_.clock.local_time(),
                       .numbers = command_.numbers,
                       .user_file_path = full_path_,
                       .user_file_size = size_at_start.ok() ? *size_at_start : 0};
  }

  void scan(UserPass& pass) {
    try {
      const bool sees_records = !budget::kQuickPaths || narration_.sees_records();
      const auto visit = [&pass, this, sees_records](int64_t n, RecordBytes r) {
        if (sees_records) {
          narration_.saw_record(r);
        }
        return pass(n, r);
      };
      const size_t block_records =
          writes() ? budget::kUserFileBlockRecords : budget::kListingBlockRecords;
      if constexpr (budget::kJournalGroups) {
        scan_ = scan_user_file(*file_, block_records, visit,
                               [&pass](int64_t first, std::span<const uint8_t> records) {
                                 return pass.block(first, records);
                               });
      } else {
        scan_ = scan_user_file(*file_, block_records, visit);
      }
      pass.scan_ended(scan_);
      stop_ = pass.stopped();
    } catch (const std::bad_alloc&) {
      stop_ = {StopReason::kNoMemory, 0};
    }
  }

  // The stop's line, the user file's fate and the preview's lines, then the footer
  // of the bulletin and of the console; true when the run failed.
  bool report_scan(const UserPass& pass, BulletinFile& doc) {
    const Stop& stop = stop_;
    bool failed = pass.write_failed();
    failed = report_stop(out_, stop) || failed;
    if (stop.reason == StopReason::kNone && scan_.partial_bytes != 0) {
      out_.write(messages::partial_record(scan_.partial_bytes));
    }
    if (!file_->still_named_by(config().filename)) {
      out_.write(messages::kReplacedDuringRun);
      failed = true;
    }
    std::array<std::string, 3> framed;
    for (size_t k = 0; k < framed.size(); ++k) {
      framed[k] = frame_bbs_line(footer_[k]);
    }
    append_bulletin_footer(doc, config().outlines, framed);
    narration_.outcome(out_, facts(stop, pass), outlook(stop.reason, doc));
    draw_console_footer(host_.console, config().outlines, footer_);
    return failed;
  }

  PreviewFacts facts(const Stop& stop, const UserPass& pass) const {
    const ExemptionList exemption = !config().exempt_use ? ExemptionList::kNotAsked
                                    : exempt_            ? ExemptionList::kLoaded
                                              : ExemptionList::kAskedButMissing;
    return PreviewFacts{.levels = levels_,
                        .counts = pass.counts(),
                        .exemption = exemption,
                        .scan = stop.reason == StopReason::kNone
                                    ? ScanCoverage::kWholeFile
                                    : ScanCoverage::kStoppedEarly};
  }

  // What a real run does with VORDALE.BBS.
  BulletinOutlook outlook(StopReason reason, const BulletinFile& doc) const {
    BulletinOutlook bulletin{.fate = BulletinOutlook::Fate::kWritten,
                             .lines = doc.total_lines()};
    if (!config().writefile_use) {
      bulletin.fate = BulletinOutlook::Fate::kNotWritten;
    } else if (reason == StopReason::kInterrupted) {
      bulletin.fate = BulletinOutlook::Fate::kKeptByInterrupt;
    } else if (keeps_old_bulletin(reason)) {
      bulletin.fate = BulletinOutlook::Fate::kKeptAfterFailure;
    }
    return bulletin;
  }

  // Everything printed so far, the journal and then the user file reach the disk
  // before the bulletin is put in place: a bulletin (or a log) never names a change
  // that the disk does not hold.
  ExitStatus finish(bool failed, JournalWriter& journal, BulletinFile& doc) {
    const Stop& stop = stop_;
    if (Status flushed = out_.flush(); !flushed.ok()) {
      failed = true;
    }
    if (journal.begun()) {
      const JournalEnd end =
          stop.reason == StopReason::kNone ? JournalEnd::kEnded : JournalEnd::kStopped;
      if (Status finished = journal.finish(end); !finished.ok()) {
        report(host_.err, finished);
        failed = true;
      }
      if (Status synced = file_->sync(); !synced.ok()) {
        report(host_.err, synced);
        failed = true;
      }
    }
    if (!keeps_old_bulletin(stop.reason) && config().writefile_use) {
      if (Status written = doc.finish(); !written.ok()) {
        out_.write(messages::kBulletinNotWritten);
        report(host_.err, written);
        failed = true;
      }
    }
    if (Status flushed = out_.flush(); !flushed.ok()) {
      report(host_.err, flushed);
      failed = true;
    }
    if (stop.reason == StopReason::kInterrupted) {
      return ExitStatus::kInterrupted;
    }
    if (const std::optional<ExitStatus> foreseen = narration_.foreseen_status()) {
      return *foreseen;
    }
    return failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted;
  }

  const Command& command_;
  CheckNarration& narration_;
  const Levels levels_;
  std::optional<ExemptList> exempt_;
  ScanResult scan_;
  Stop stop_;  // why the scan ended before the file's end
};

// One run for both kinds: the preview's file system and narration, or the host's
// and `real`.
ExitStatus check_with(const Command& command, Host& host, CheckNarration& real) {
  const bool preview = command.kind == CommandKind::kPreview;
  PreviewFiles preview_files(host.files);
  CheckPreview preview_narration(host.files);
  return CheckRun(command, preview ? static_cast<FileSystem&>(preview_files) : host.files,
                  preview ? preview_narration : real, host)
      .go();
}

}  // namespace

ExitStatus check_board(const Command& command, Host& host) {
  if constexpr (budget::kRunWarnings) {
    RunWarnings warnings(host.err);
    return check_with(command, host, warnings);
  } else {
    CheckNarration none;  // no room for them: the preview still warns
    return check_with(command, host, none);
  }
}

}  // namespace vordale
