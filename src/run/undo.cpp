#include "run/undo.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bulletin/layout.h"
#include "ratio/decision.h"
#include "run/command_line.h"
#include "run/console_art.h"
#include "run/diagnostics.h"
#include "run/preview.h"
#include "run/preview_files.h"
#include "run/run_lock.h"
#include "run/stages.h"
#include "site/config.h"
#include "text/printed_name.h"
#include "undo/journal.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

#ifdef VORDALE_SMALL_MEMORY
constexpr size_t kJournalChunk = 512;  // a build for a small memory (DOS)
#else
constexpr size_t kJournalChunk = size_t{1} << 20;
#endif

// The head's lines before the first record line.
constexpr int64_t kJournalHeadLines = 5;

constexpr std::string_view kNoJournal =
    " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!\n";
constexpr std::string_view kForeignJournal =
    " ERROR: VORDALE.UND IS FOR ANOTHER SFUSERS.DAT: NOTHING WAS CHANGED!\n";
constexpr std::string_view kJournalUnreadable =
    " ERROR: VORDALE.UND COULD NOT BE READ: NOTHING WAS CHANGED!\n";
constexpr std::string_view kJournalNotWritten =
    " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\n";
constexpr std::string_view kJournalNotMarked =
    " ERROR: VORDALE.UND COULD NOT BE MARKED UNDONE!\n";
constexpr std::string_view kInterruptedAtOnce =
    " INTERRUPTED BEFORE THE FIRST RECORD: NOTHING WAS PUT BACK!\n";
constexpr std::string_view kBulletinStays =
    " VORDALE.BBS STILL SHOWS THE RUN THAT WAS UNDONE.\n";
constexpr std::string_view kAgain = " VORDALE --UNDO AGAIN PUTS BACK THE REST.\n";
constexpr std::string_view kReplaced =
    " WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE UNDO!\n";

std::string number(int64_t value) {
  return std::to_string(value);
}

std::string centred(std::string_view text) {
  return std::string(center_pad(text.size()), ' ') + std::string(text) + "\n";
}

std::string title_line(const JournalHead& head) {
  std::string text = ">=*=<   UNDOING VORDALE";
  for (const int16_t n : head.numbers) {
    // Appended piece by piece: " " + number(n) makes GCC 12 warn of an overlapping
    // copy that cannot happen (-Wrestrict in the release build).
    text += ' ';
    text += number(n);
  }
  text += " OF " + escape_journal_text(head.local_time) + "   >=*=<";
  return centred(text);
}

// " DRY RUN: " lines of at most 79 characters, as the run's preview cuts them.
void write_dry_run(TextOutput& out, std::string_view text) {
  for (const std::string& line : dry_run_lines(text)) {
    out.write(line);
  }
}

// What the undo did with the journal's lines.
struct Tally {
  int64_t put_back = 0;
  int64_t left = 0;         // the board changed the record since (or cut it off)
  int64_t failed = 0;       // a read or write failed: still to undo
  int64_t earlier = 0;      // put back by an earlier undo
  int64_t last_record = 0;  // the record last handled
};

// How the walk over the journal ended.
enum class WalkEnd { kDone, kInterrupted, kJournalFailed };

// The undo's own journal: the run's journal carried over whole, its marks after it.
// In a preview it is made on a file system that keeps nothing.
class UndoMarks {
 public:
  explicit UndoMarks(FileSystem& files) : files_(files) {}

  Status begin(std::string_view old_journal, std::string_view local_time) {
    Result<std::unique_ptr<NewFile>> made =
        files_.replace_file(std::string(kJournalFileName));
    if (!made.ok()) {
      return made.status();
    }
    std::unique_ptr<NewFile> file = std::move(*made);
    // The run's journal as it stands, then the undo's first line.
    if (Status wrote = file->write(old_journal); !wrote.ok()) {
      return wrote;
    }
    if (Status wrote = file->write(journal_undo_begun_text(local_time)); !wrote.ok()) {
      return wrote;
    }
    if (Status placed = file->put_in_place(); !placed.ok()) {
      return placed;
    }
    file_ = std::move(file);
    return Status::done();
  }
  Status put_back(int64_t record_number) {
    return file_->write(journal_put_back_text(record_number));
  }
  Status undone(std::string_view local_time) {
    if (Status wrote = file_->write(journal_undone_text(local_time)); !wrote.ok()) {
      return wrote;
    }
    return file_->sync();
  }
  Status sync() { return file_->sync(); }

 private:
  FileSystem& files_;
  std::unique_ptr<NewFile> file_;
};

// The lines a preview of the undo adds; a real undo adds none.
class UndoNarration {
 public:
  virtual ~UndoNarration() = default;
  virtual void start(TextOutput&) {}
  virtual void found(TextOutput&, const Config&, const std::string& /*full_path*/) {}
  virtual void done(TextOutput&, int64_t /*put_back*/, bool /*marked*/) {}
  virtual void end(TextOutput&) {}
  // The status a real undo would have ended with at its open, when it differs.
  virtual std::optional<ExitStatus> foreseen_status() const { return std::nullopt; }
};

class PreviewUndoNarration final : public UndoNarration {
 public:
  explicit PreviewUndoNarration(FileSystem& files) : files_(files) {}
  void start(TextOutput& out) override { out.write(kPreviewFirstLine); }
  void found(TextOutput& out, const Config& config,
             const std::string& full_path) override {
    write_dry_run(out, "the user file is " + full_path);
    would_fail_open_ = !files_.may_write(config.filename).ok();
  }
  void done(TextOutput& out, int64_t put_back, bool marked) override {
    write_dry_run(out, "a real undo would write the " + number(put_back) +
                           " levels put back above" +
                           (marked ? " and mark VORDALE.UND undone." : "."));
  }
  void end(TextOutput& out) override {
    if (would_fail_open_) {
      write_dry_run(out,
                    "SFUSERS.DAT cannot be written: a real undo would stop at its open, "
                    "with \"ERROR OPENING FILE!!!\" and status 4.");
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
};

class Undo {
 public:
  // `files` is the host's file system, or in a preview one that keeps no write.
  Undo(UndoNarration& narration, FileSystem& files, Host& host,
       std::optional<int64_t> wait_seconds)
      : narration_(narration),
        files_(files),
        host_(host),
        wait_seconds_(wait_seconds),
        out_(host.out),
        marks_(files) {}

  ExitStatus go() {
    host_.console.clrscr();
    narration_.start(out_);
    const std::optional<ExitStatus> opened = open_user_file();
    if (opened) {
      return *opened;
    }
    const std::string version = padded_version();
    const LockOutcome lock = wait_for_run_lock(*file_, full_path_, host_, wait_seconds_);
    for (size_t k = 0; k < config_.bbs_lines.size(); ++k) {
      footer_[k] = pad_right(config_.bbs_lines[k], kFooterWidth);
    }
    draw_console_banner(host_.console, version);
    if (lock == LockOutcome::kInterrupted) {
      out_.write(kInterruptedAtOnce);
      return end(ExitStatus::kInterrupted);
    }
    if (lock == LockOutcome::kTimedOut) {
      out_.write(lock_timeout_line(*wait_seconds_));
      return end(ExitStatus::kRefused);
    }

    std::string bytes;
    if (const std::optional<ExitStatus> refused = read_journal(bytes)) {
      return end(*refused);
    }
    out_.write(title_line(journal_.head));
    out_.write("\n");
    if (Status begun =
            marks_.begin(std::string_view(bytes).substr(0, journal_.whole_bytes),
                         host_.clock.local_time());
        !begun.ok()) {
      out_.write(kJournalNotWritten);
      report(host_.err, begun);
      return end(ExitStatus::kCompletedWithFailures);
    }
    bytes = std::string();

    const WalkEnd walked = walk();
    return finish(walked);
  }

 private:
  // VORDALE.CFG and the user file it names, as a run opens them.
  std::optional<ExitStatus> open_user_file() {
    std::variant<Config, ExitStatus> read = read_board_config(host_);
    if (const ExitStatus* status = std::get_if<ExitStatus>(&read)) {
      return *status;
    }
    config_ = std::move(std::get<Config>(read));
    std::variant<OpenedUserFile, ExitStatus> opened = open_board_user_file(
        config_, files_, host_, [this](const std::string& full_path) {
          narration_.found(out_, config_, full_path);
        });
    if (const ExitStatus* status = std::get_if<ExitStatus>(&opened)) {
      return *status;
    }
    file_ = std::move(std::get<OpenedUserFile>(opened).file);
    full_path_ = std::move(std::get<OpenedUserFile>(opened).full_path);
    return std::nullopt;
  }

  // Reads and checks VORDALE.UND into `journal_`; a status when it is not used.
  std::optional<ExitStatus> read_journal(std::string& bytes) {
    const std::string name(kJournalFileName);
    Result<std::unique_ptr<InputFile>> input = host_.files.open_input(name);
    if (!input.ok()) {
      out_.write(kNoJournal);
      report(host_.err, input.status());
      return ExitStatus::kNothingToUndo;
    }
    // As root a journal counts only when root or the user file's owner made it:
    // whoever may write the user file gains nothing from its journal, anyone else
    // would have root write what they chose.
    if (const std::optional<Owner> owner = (*input)->owner();
        host_.files.privileged() && owner && *owner != 0 && owner != file_->owner()) {
      out_.write(kNoJournal);
      // Named as found, never as the file a link leads to.
      report(host_.err, host_.files.full_path(".") + "/" + name,
             "journal of another owner, refused");
      return ExitStatus::kNothingToUndo;
    }
    std::vector<char> chunk(kJournalChunk);
    for (;;) {
      Result<size_t> got = (*input)->read(chunk);
      if (!got.ok()) {
        out_.write(kJournalUnreadable);
        report(host_.err, got.status());
        return ExitStatus::kCompletedWithFailures;
      }
      if (*got == 0) {
        break;
      }
      bytes.append(chunk.data(), *got);
    }
    JournalRead parsed = parse_journal(bytes);
    // A record beyond the user file as the head gives it is damage: no write of the
    // undo can then land outside a record's level field, and the offset of every
    // record it writes stays far from overflow.
    const int64_t records =
        parsed.journal ? parsed.journal->head.user_file_size / int64_t{kRecordSize} : 0;
    for (size_t k = 0; parsed.journal && k < parsed.journal->lines.size(); ++k) {
      if (parsed.journal->lines[k].record_number > records) {
        parsed.damaged_line = kJournalHeadLines + 1 + static_cast<int64_t>(k);
        parsed.journal.reset();
        break;
      }
    }
    if (!parsed.journal) {
      out_.write(" ERROR: VORDALE.UND IS DAMAGED AT LINE " + number(parsed.damaged_line) +
                 ": NOTHING WAS CHANGED!\n");
      report(host_.err, host_.files.full_path(name),
             "damaged at line " + number(parsed.damaged_line));
      return ExitStatus::kCompletedWithFailures;
    }
    journal_ = std::move(*parsed.journal);
    if (journal_.undone_at) {
      out_.write(" NOTHING TO UNDO: THE RUN OF " +
                 escape_journal_text(journal_.head.local_time) +
                 " WAS UNDONE ALREADY!\n");
      return ExitStatus::kNothingToUndo;
    }
    if (journal_.head.user_file_path != full_path_) {
      out_.write(kForeignJournal);
      report(host_.err, host_.files.full_path(name),
             "the journal of " + journal_.head.user_file_path + ", not of " + full_path_);
      return ExitStatus::kNoUserFile;
    }
    return std::nullopt;
  }

  // Every line of the journal, newest first.
  WalkEnd walk() {
    std::array<uint8_t, kRecordSize> now{};
    for (size_t k = journal_.lines.size(); k-- > 0;) {
      if (journal_.put_back[k]) {
        ++tally_.earlier;
        continue;
      }
      if (host_.interrupts.requested()) {
        return WalkEnd::kInterrupted;
      }
      const JournalLine& line = journal_.lines[k];
      tally_.last_record = line.record_number;
      switch (take_back(line, now)) {
        case Outcome::kPutBack:
          ++tally_.put_back;
          if (Status marked = marks_.put_back(line.record_number); !marked.ok()) {
            report(host_.err, marked);
            return WalkEnd::kJournalFailed;
          }
          break;
        case Outcome::kLeft:
          ++tally_.left;
          break;
        case Outcome::kFailed:
          ++tally_.failed;
          break;
      }
    }
    return WalkEnd::kDone;
  }

  enum class Outcome { kPutBack, kLeft, kFailed };

  // One line: the record as it stands now, and its old level back when the board
  // left it as the run made it.
  Outcome take_back(const JournalLine& line, std::span<uint8_t, kRecordSize> now) {
    // A stop (Ctrl-Z) after the read would let the board change the record unseen
    // before the write: it is read again after every stop.
    uint64_t epoch = 0;
    do {
      epoch = host_.interrupts.continued();
      const Reread got = reread_user_record(*file_, line.record_number, now);
      switch (got.state) {
        case RecordRead::kWhole:
          break;
        case RecordRead::kGone:
          out_.write(gone_line(line));
          return Outcome::kLeft;
        case RecordRead::kFailed:
          out_.write(" ERROR: RECORD " + number(line.record_number) +
                     " OF SFUSERS.DAT COULD NOT BE READ!\n");
          report(host_.err, got.failure);
          return Outcome::kFailed;
      }
    } while (epoch != host_.interrupts.continued());

    const RecordBytes record(now);
    const int16_t level = record_level(record);
    if (level != line.new_level || record_name(record) != line.name) {
      out_.write(centred(printed_name(line.name) + " (RECORD " +
                         number(line.record_number) +
                         ") was changed since: left at level " + number(level)));
      return Outcome::kLeft;
    }
    const LevelWritten written =
        write_user_level(*file_, line.record_number, line.old_level, line.new_level);
    const Status& failure = written.failure;
    switch (written.state) {
      case LevelWrite::kWritten:
        break;
      case LevelWrite::kCut:
        report(host_.err, failure);
        out_.write(gone_line(line));
        return Outcome::kLeft;
      case LevelWrite::kFailed:
      case LevelWrite::kTorn:
        out_.write(level_write_error(line.name, line.record_number));
        report(host_.err, failure);
        return Outcome::kFailed;
    }
    out_.write(
        centred(printed_name(line.name) + " is back at level " + number(line.old_level)));
    return Outcome::kPutBack;
  }

  static std::string gone_line(const JournalLine& line) {
    return centred(printed_name(line.name) + " (RECORD " + number(line.record_number) +
                   ") is no longer in SFUSERS.DAT: left");
  }

  ExitStatus finish(WalkEnd walked) {
    bool failed = tally_.failed > 0;
    switch (walked) {
      case WalkEnd::kDone:
        break;
      case WalkEnd::kInterrupted:
        out_.write(tally_.last_record == 0
                       ? std::string(kInterruptedAtOnce)
                       : " INTERRUPTED AFTER RECORD " + number(tally_.last_record) +
                             ": THE REST WAS NOT PUT BACK!\n");
        break;
      case WalkEnd::kJournalFailed:
        out_.write(" ERROR: VORDALE.UND FAILED AFTER RECORD " +
                   number(tally_.last_record) + ": THE REST WAS NOT PUT BACK!\n");
        failed = true;
        break;
    }
    if (!file_->still_named_by(config_.filename)) {
      out_.write(kReplaced);
      failed = true;
    }
    // The levels reach the disk before the journal says the run is undone, so the
    // journal never claims a put-back that a power loss took away.
    bool synced = true;
    if (Status user_synced = file_->sync(); !user_synced.ok()) {
      report(host_.err, user_synced);
      synced = false;
      failed = true;
    }
    const bool whole = walked == WalkEnd::kDone && tally_.failed == 0 && synced;
    bool marked = false;
    if (whole) {
      if (Status undone = marks_.undone(host_.clock.local_time()); undone.ok()) {
        marked = true;
      } else {
        out_.write(kJournalNotMarked);
        report(host_.err, undone);
        failed = true;
      }
    } else if (walked != WalkEnd::kJournalFailed) {
      if (Status kept = marks_.sync(); !kept.ok()) {
        report(host_.err, kept);
        failed = true;
      }
    }

    out_.write("\n");
    if (tally_.earlier > 0) {
      out_.write(" PUT BACK BY AN EARLIER UNDO: " + number(tally_.earlier) + ".\n");
    }
    out_.write(" PUT BACK: " + number(tally_.put_back) +
               ". LEFT AS THE BOARD CHANGED THEM: " + number(tally_.left) + ".\n");
    if (tally_.failed > 0) {
      out_.write(" NOT PUT BACK FOR AN ERROR: " + number(tally_.failed) + ".\n");
    }
    if (!whole) {
      out_.write(kAgain);
    }
    out_.write(kBulletinStays);
    narration_.done(out_, tally_.put_back, marked);
    const ExitStatus status =
        walked == WalkEnd::kInterrupted
            ? ExitStatus::kInterrupted
            : (failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted);
    return end(status);
  }

  // The console footer and the last flush; a preview of an unwritable user file ends
  // as the real undo would have begun.
  ExitStatus end(ExitStatus status) {
    narration_.end(out_);
    draw_console_footer(host_.console, config_.outlines, footer_);
    if (Status flushed = out_.flush(); !flushed.ok()) {
      report(host_.err, flushed);
      if (status == ExitStatus::kCompleted) {
        status = ExitStatus::kCompletedWithFailures;
      }
    }
    const std::optional<ExitStatus> foreseen = narration_.foreseen_status();
    if (foreseen && status != ExitStatus::kInterrupted) {
      return *foreseen;
    }
    return status;
  }

  UndoNarration& narration_;
  FileSystem& files_;
  Host& host_;
  std::optional<int64_t> wait_seconds_;
  TextOutput& out_;
  UndoMarks marks_;
  Config config_;
  std::string full_path_;
  std::unique_ptr<UserFileHandle> file_;
  std::array<std::string, 3> footer_;
  Journal journal_;
  Tally tally_;
};

}  // namespace

ExitStatus run_undo(UndoMode mode, Host& host, std::optional<int64_t> wait_seconds) {
  if (mode == UndoMode::kPreview) {
    PreviewFiles files(host.files);
    PreviewUndoNarration narration(host.files);
    return Undo(narration, files, host, wait_seconds).go();
  }
  UndoNarration none;
  return Undo(none, host.files, host, wait_seconds).go();
}

}  // namespace vordale
