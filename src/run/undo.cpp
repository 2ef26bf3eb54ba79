#include "run/undo.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bulletin/layout.h"
#include "platform/budget.h"
#include "ratio/decision.h"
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
#include "text/printed_name.h"
#include "undo/journal.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

// The put-backs of one group: written, the user file flushed, then their marks.
constexpr size_t kMarksPerGroup = budget::kUndoMarksPerGroup;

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
  int64_t put_back = 0;     // also those found back already
  int64_t left = 0;         // the board changed the record since (or cut it off)
  int64_t failed = 0;       // a read or write failed: still to undo
  int64_t earlier = 0;      // put back by an earlier undo
  // Set before the record is tried, so it can also name one that was left or failed. While it is
  // 0, finish reports that nothing was put back.
  int64_t last_record = 0;  // the record last handled
};

// How the walk over the journal ended.
enum class WalkEnd { kDone, kInterrupted, kJournalFailed, kUserFileNotFlushed };

// The journal opened in place, its marks written after its last whole line.
class JournalFileSink final : public JournalSink {
 public:
  JournalFileSink(UserFileHandle& file, int64_t end) : file_(file), end_(end) {}
  Status write(std::string_view bytes) override {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t done = 0;
    while (done < bytes.size()) {
      Result<size_t> took = file_.write_at(end_ + static_cast<int64_t>(done),
                                           std::span(data + done, bytes.size() - done));
      if (!took.ok()) {
        return took.status();
      }
      if (*took == 0) {
        return Status::failed(std::string(kJournalFileName), "no byte written");
      }
      done += *took;
    }
    end_ += static_cast<int64_t>(done);
    return Status::done();
  }
  Status cut_to(int64_t size) override {
    if (Status cut = file_.cut_to(size); !cut.ok()) {
      return cut;
    }
    end_ = size;
    return Status::done();
  }
  Status sync() override { return file_.sync(); }

 private:
  UserFileHandle& file_;
  int64_t end_;
};

// The lines a preview of the undo adds; a real undo adds none.
class UndoNarration : public Narration {
 public:
  // The journal the undo takes back.
  virtual void chosen(TextOutput&, std::string_view /*name*/, const JournalHead&) {}
  virtual void done(TextOutput&, int64_t /*put_back*/, bool /*marked*/) {}
  // Every end after the user file was opened.
  virtual void end(TextOutput&) {}
};

class PreviewUndoNarration final : public PreviewOf<UndoNarration> {
 public:
  using PreviewOf::PreviewOf;
  void describe(TextOutput& out, const Config&, const std::string& full_path) override {
    write_dry_run(out, "the user file is " + full_path);
  }
  void chosen(TextOutput& out, std::string_view name, const JournalHead& head) override {
    name_ = std::string(name);
    std::string numbers;
    for (const int16_t n : head.numbers) {
      // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on " " + a
      // temporary.
      numbers += ' ';
      numbers += number(n);
    }
    write_dry_run(out, "a real undo would take back the run of " +
                           escape_journal_text(head.local_time) + " (VORDALE" + numbers +
                           "), kept in " + std::string(name) + ".");
  }
  void done(TextOutput& out, int64_t put_back, bool marked) override {
    write_dry_run(out, "a real undo would write the " + number(put_back) +
                           " levels put back above" +
                           (marked ? " and mark " + name_ + " undone." : "."));
  }
  void end(TextOutput& out) override { tell_stop_at_open(out, "undo"); }

 private:
  std::string name_ = std::string(kJournalFileName);
};

class Undo final : public BoardWalk<Undo> {
 public:
  // `files` is the host's file system, or in a preview one that keeps no write.
  Undo(UndoNarration& narration, FileSystem& files, Host& host,
       std::optional<int64_t> wait_seconds)
      : BoardWalk(files, narration, host, wait_seconds), undo_narration_(narration) {
    pending_.reserve(kMarksPerGroup);
  }

 private:
  friend BoardWalk;

  ExitStatus walk(LockOutcome lock) {
    draw_console_banner(host_.console, padded_version());
    if (lock == LockOutcome::kInterrupted) {
      out_.write(messages::kInterruptedAtOnce);
      return end(ExitStatus::kInterrupted);
    }
    if (lock == LockOutcome::kTimedOut) {
      out_.write(messages::lock_timed_out(*wait_seconds_));
      return end(ExitStatus::kRefused);
    }

    if (const std::optional<ExitStatus> refused = choose_journal()) {
      return end(*refused);
    }
    if (const std::optional<ExitStatus> refused = check()) {
      return end(*refused);
    }
    out_.write(title_line(shape_.head));
    out_.write("\n");
    undo_narration_.chosen(out_, name_, shape_.head);
    if (Status begun = begin_marks(); !begun.ok()) {
      out_.write(messages::journal_error(name_, messages::kJournalUnwritable));
      report(host_.err, begun);
      return end(ExitStatus::kCompletedWithFailures);
    }
    return finish(walk_journal());
  }

  std::optional<ExitStatus> unreadable(const Status& failure) {
    out_.write(messages::journal_error(name_, messages::kJournalUnreadable));
    report(host_.err, failure);
    return ExitStatus::kCompletedWithFailures;
  }

  // The newest kept journal whose run is not wholly undone: VORDALE.UND, else
  // VORDALE.U01, and so on. Only its last line is read to tell.
  std::optional<ExitStatus> choose_journal() {
    std::optional<std::string> newest_undone;
    Status first_missing;
    for (int age = 0; age < kKeptJournals; ++age) {
      name_ = journal_file_name(age);
      Result<std::unique_ptr<UserFileHandle>> opened =
          files_.open_user_file(name_, Access::kReadWrite, std::nullopt);
      if (!opened.ok()) {
        if (opened.status().absent()) {
          if (age == 0) {
            first_missing = opened.status();
          }
          continue;
        }
        return unreadable(opened.status());
      }
      // As root a journal counts only when root or the user file's owner made it:
      // whoever may write the user file gains nothing from its journal, anyone else
      // would have root write what they chose.
      if (const std::optional<Owner> owner = (*opened)->owner();
          host_.files.privileged() && owner && *owner != 0 && owner != file_->owner()) {
        // Named as found, never as the file a link leads to.
        const Status refused = Status::absent(host_.files.full_path(".") + "/" + name_,
                                              "journal of another owner, refused");
        if (age == 0) {
          first_missing = refused;
        } else {
          report(host_.err, refused);
        }
        continue;
      }
      Result<int64_t> whole = journal_whole_end(**opened);
      if (!whole.ok()) {
        return unreadable(whole.status());
      }
      Result<std::string> last = journal_last_line(**opened, *whole);
      if (!last.ok()) {
        return unreadable(last.status());
      }
      journal_ = std::move(*opened);
      whole_end_ = *whole;
      if (!last->starts_with("UNDONE ")) {
        return std::nullopt;
      }
      if (!newest_undone) {
        newest_undone = name_;
        Result<JournalShape> shape = check_journal(*journal_, whole_end_);
        newest_undone = shape.ok() && shape->damaged_line == 0
                            ? escape_journal_text(shape->head.local_time)
                            : std::string();
      }
    }
    if (!newest_undone) {
      out_.write(messages::kNoJournal);
      report(host_.err, first_missing);
      return ExitStatus::kNothingToUndo;
    }
    out_.write(messages::undone_already(*newest_undone));
    return ExitStatus::kNothingToUndo;
  }

  // Every line of the chosen journal checked, before anything is written.
  std::optional<ExitStatus> check() {
    Result<JournalShape> shape = check_journal(*journal_, whole_end_);
    if (!shape.ok()) {
      return unreadable(shape.status());
    }
    shape_ = std::move(*shape);
    if (shape_.damaged_line != 0) {
      out_.write(messages::journal_error(
          name_, messages::journal_damaged_at(shape_.damaged_line)));
      report(host_.err, host_.files.full_path(name_),
             "damaged at line " + number(shape_.damaged_line));
      return ExitStatus::kCompletedWithFailures;
    }
    if (shape_.head.user_file_path != full_path_) {
      out_.write(messages::journal_error(name_, messages::kJournalOfAnotherFile));
      report(host_.err, host_.files.full_path(name_),
             "the journal of " + shape_.head.user_file_path + ", not of " + full_path_);
      return ExitStatus::kNoUserFile;
    }
    return std::nullopt;
  }

  // What follows the last whole line (a cut-short line, zero bytes) goes, then the
  // undo's first line, on the disk before any level is written.
  Status begin_marks() {
    const Result<int64_t> size = journal_->size();
    if (!size.ok()) {
      return size.status();
    }
    if (*size != whole_end_) {
      if (Status cut = journal_->cut_to(whole_end_); !cut.ok()) {
        return cut;
      }
    }
    sink_ = std::make_unique<JournalFileSink>(*journal_, whole_end_);
    marks_ = std::make_unique<JournalAppender>(*sink_, shape_.format, whole_end_,
                                               shape_.last_crc, std::string_view());
    if (Status added = marks_->add(journal_undo_begun_text(host_.clock.local_time()));
        !added.ok()) {
      return added;
    }
    return marks_->make_durable();
  }

  // Whether an earlier undo's mark names record `record`: each earlier undo wrote
  // its marks in the order this walk meets the lines, so one cursor for each keeps
  // pace with the walk.
  Result<bool> marked(int64_t record) {
    for (MarkCursor& cursor : cursors_) {
      Result<std::optional<int64_t>> next = cursor.peek(*journal_, shape_.format);
      if (!next.ok()) {
        return next.status();
      }
      if (*next && **next == record) {
        cursor.advance();
        return true;
      }
    }
    return false;
  }

  // Every record line of the journal, newest first, read in pieces from its end.
  WalkEnd walk_journal() {
    for (const auto& [begin, stretch_end] : shape_.marks) {
      cursors_.emplace_back(begin, stretch_end);
    }
    BackwardLines lines(*journal_, shape_.head_end, shape_.records_end);
    std::array<uint8_t, kRecordSize> now{};
    for (;;) {
      Result<std::optional<std::string_view>> text = lines.next();
      if (!text.ok()) {
        report(host_.err, text.status());
        return WalkEnd::kJournalFailed;
      }
      if (!*text) {
        return WalkEnd::kDone;
      }
      const std::optional<BodyLine> line =
          parse_body_line(**text, shape_.format, std::nullopt);
      if (!line || line->kind != BodyLine::Kind::kRecord) {
        report(host_.err, host_.files.full_path(name_), "changed during the undo");
        return WalkEnd::kJournalFailed;
      }
      const Result<bool> earlier = marked(line->record.record_number);
      if (!earlier.ok()) {
        report(host_.err, earlier.status());
        return WalkEnd::kJournalFailed;
      }
      if (*earlier) {
        ++tally_.earlier;
        continue;
      }
      if (host_.interrupts.requested()) {
        return WalkEnd::kInterrupted;
      }
      tally_.last_record = line->record.record_number;
      switch (take_back(line->record, now)) {
        case Outcome::kPutBack:
          ++tally_.put_back;
          pending_.push_back(line->record.record_number);
          if (pending_.size() == kMarksPerGroup) {
            if (const std::optional<WalkEnd> failed = mark_group()) {
              return *failed;
            }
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
  }

  // The group's levels reach the disk, then their marks: a mark never names a level
  // that a power loss could take away.
  std::optional<WalkEnd> mark_group() {
    if (pending_.empty()) {
      return std::nullopt;
    }
    if (Status synced = file_->sync(); !synced.ok()) {
      report(host_.err, synced);
      pending_.clear();
      return WalkEnd::kUserFileNotFlushed;
    }
    for (const int64_t record : pending_) {
      if (Status added = marks_->add(journal_put_back_text(record)); !added.ok()) {
        report(host_.err, added);
        pending_.clear();
        return WalkEnd::kJournalFailed;
      }
    }
    pending_.clear();
    if (Status durable = marks_->make_durable(); !durable.ok()) {
      report(host_.err, durable);
      return WalkEnd::kJournalFailed;
    }
    return std::nullopt;
  }

  // kLeft settles a line although nothing is written; kFailed keeps the journal from being marked
  // undone, so that another undo can try the line again.
  enum class Outcome { kPutBack, kLeft, kFailed };

  // One line: the record as it stands now, and its old level back when the board
  // left it as the run made it.
  Outcome take_back(const JournalLine& line, std::span<uint8_t, kRecordSize> now) {
    const Reread got =
        reread_without_stop(*file_, line.record_number, now, host_.interrupts);
    switch (got.state) {
      case RecordRead::kWhole:
        break;
      case RecordRead::kGone:
        out_.write(gone_line(line));
        return Outcome::kLeft;
      case RecordRead::kFailed:
        out_.write(messages::record_unreadable(line.record_number));
        report(host_.err, got.failure);
        return Outcome::kFailed;
    }

    const RecordBytes record(now);
    const int16_t level = record_level(record);
    const bool same_name = record_name(record) == line.name;
    if (same_name && level == line.old_level) {
      // Back already: an earlier undo whose mark a crash took away, or a level
      // write of the run that never happened.
      out_.write(centred(printed_name(line.name) + " is back at level " +
                         number(line.old_level)));
      return Outcome::kPutBack;
    }
    if (!same_name || level != line.new_level) {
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
        out_.write(messages::level_not_written(line.name, line.record_number));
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
    // The last group: its levels to the disk, then its marks.
    if (walked != WalkEnd::kJournalFailed && walked != WalkEnd::kUserFileNotFlushed) {
      if (const std::optional<WalkEnd> failed = mark_group()) {
        walked = *failed;
      }
    }
    bool failed = tally_.failed > 0;
    switch (walked) {
      case WalkEnd::kDone:
        break;
      case WalkEnd::kInterrupted:
        out_.write(tally_.last_record == 0
                       ? std::string(messages::kInterruptedAtOnce)
                       : messages::interrupted_after(tally_.last_record, "PUT BACK"));
        break;
      case WalkEnd::kJournalFailed:
        out_.write(messages::journal_error(
            name_, messages::journal_failed_after(tally_.last_record)));
        failed = true;
        break;
      case WalkEnd::kUserFileNotFlushed:
        failed = true;
        break;
    }
    if (!file_->still_named_by(config().filename)) {
      out_.write(messages::kReplacedDuringUndo);
      failed = true;
    }
    // The journal says the run is undone only after its levels reached the disk.
    const bool whole = walked == WalkEnd::kDone && tally_.failed == 0;
    bool marked = false;
    if (whole) {
      marked = mark_undone();
      failed = failed || !marked;
    }
    report_counts(whole);
    undo_narration_.done(out_, tally_.put_back, marked);
    const ExitStatus status =
        walked == WalkEnd::kInterrupted
            ? ExitStatus::kInterrupted
            : (failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted);
    return end(status);
  }

  // The journal's last line, that the run is undone: false when it failed.
  bool mark_undone() {
    Status undone = marks_->add(journal_undone_text(host_.clock.local_time()));
    if (undone.ok()) {
      undone = marks_->make_durable();
    }
    if (!undone.ok()) {
      out_.write(messages::journal_error(name_, messages::kJournalNotMarked));
      report(host_.err, undone);
      return false;
    }
    return true;
  }

  // What the undo did, counted; `whole`: nothing is left to undo.
  void report_counts(bool whole) {
    out_.write("\n");
    if (tally_.earlier > 0) {
      out_.write(messages::put_back_earlier(tally_.earlier));
    }
    out_.write(messages::put_back_and_left(tally_.put_back, tally_.left));
    if (tally_.failed > 0) {
      out_.write(messages::not_put_back(tally_.failed));
    }
    if (!whole) {
      out_.write(messages::kUndoAgain);
    }
    out_.write(messages::kBulletinStays);
  }

  // The console footer and the last flush; a preview of an unwritable user file ends
  // as the real undo would have begun.
  ExitStatus end(ExitStatus status) {
    undo_narration_.end(out_);
    if (!close_screen() && status == ExitStatus::kCompleted) {
      status = ExitStatus::kCompletedWithFailures;
    }
    const std::optional<ExitStatus> foreseen = narration_.foreseen_status();
    if (foreseen && status != ExitStatus::kInterrupted) {
      return *foreseen;
    }
    return status;
  }

  UndoNarration& undo_narration_;
  std::string name_;  // the journal in hand
  std::unique_ptr<UserFileHandle> journal_;
  int64_t whole_end_ = 0;
  JournalShape shape_;
  std::unique_ptr<JournalFileSink> sink_;
  std::unique_ptr<JournalAppender> marks_;
  std::vector<MarkCursor> cursors_;
  std::vector<int64_t> pending_;  // put back in this group, their marks still to come
  Tally tally_;
};

}  // namespace

ExitStatus run_undo(UndoMode mode, Host& host, std::optional<int64_t> wait_seconds) {
  // One undo for both modes: the preview's file system and narration, or the host's.
  const bool preview = mode == UndoMode::kPreview;
  PreviewFiles preview_files(host.files);
  PreviewUndoNarration preview_narration(host.files);
  UndoNarration none;
  return Undo(preview ? preview_narration : none,
              preview ? static_cast<FileSystem&>(preview_files) : host.files, host,
              wait_seconds)
      .go();
}

ExitStatus undo_board(const Command& command, Host& host) {
  return run_undo(
      command.kind == CommandKind::kPreviewUndo ? UndoMode::kPreview : UndoMode::kReal,
      host, command.wait_seconds);
}

}  // namespace vordale
