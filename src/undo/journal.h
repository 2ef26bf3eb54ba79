// The undo journal VORDALE.UND: what a checking run wrote, line by line, so that
// `vordale --undo` can take the run back. Plain text a sysop can read and grep,
// CP437 with CR LF line ends, one fact a line:
//
//   VORDALE UNDO JOURNAL, FORMAT 2
//   RUN 2026-12-22 03:00:01                   the run's local date and time
//   NUMBERS 20 30 15 5                        level good bad ratio, as converted
//   USER FILE /srv/bbs/SFUSERS.DAT            its full path
//   USER FILE SIZE 3150000                    in bytes, when the run began writing
//   RECORD 12 "JOHN SMITH" LEVEL 20 TO 30 CRC 1A2B3C4D
//                                             one line a level written, in file order
//   RUN ENDED CRC 0F1E2D3C                    or RUN STOPPED (interrupted, failed)
//
// and what undos appended to it:
//
//   UNDO 2026-12-23 09:12:44 CRC ...          an undo began
//   PUT BACK 12 CRC ...                       record 12 holds its old level again
//   UNDONE 2026-12-23 09:12:45 CRC ...        the run is taken back: nothing is left
//
// The five head lines carry no check; every later line ends in " CRC " and the
// CRC-32 (upper-case hex) of all the journal's text before it: the register starts
// as the CRC of the head's bytes and runs on over each line's text (without its
// check and its CR LF). So a changed digit, a line moved, dropped or copied in from
// another run's journal fails its check. The first format (FORMAT 1) had no checks
// and record numbers that rise from line to line; it is still read.
//
// A name or path is written with every byte below 0x20, 0x7F and "\" as "\xNN" (two
// upper-case hex digits), so it never breaks its line; other bytes stay as they are
// (a '"' too: the name is what lies between the first and the last quote). A run
// killed while it wrote leaves a last line without its CR LF, and a crash may leave
// zero bytes after the last whole line: both are passed over, since no level was
// written for them. A journal killed before its end line has no end line.
//
// The journals of the last runs are kept: a new run moves VORDALE.UND to
// VORDALE.U01, VORDALE.U01 to VORDALE.U02 and so on; the one past VORDALE.U13 goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/budget.h"
#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kJournalFileName = "VORDALE.UND";
inline constexpr std::string_view kJournalFirstLine = "VORDALE UNDO JOURNAL, FORMAT 2";
inline constexpr std::string_view kJournalFirstLineV1 = "VORDALE UNDO JOURNAL, FORMAT 1";
// VORDALE.UND and VORDALE.U01 to VORDALE.U13.
inline constexpr int kKeptJournals = 14;

// The name of the journal `age` runs back: 0 is VORDALE.UND, 1 VORDALE.U01.
std::string journal_file_name(int age);

enum class JournalFormat {
  kPlain,    // FORMAT 1: no checks
  kChecked,  // FORMAT 2: a CRC at the end of every line after the head
};

// CRC-32 (the polynomial of zlib and PKZIP) of `bytes`, run on from `crc` (0 to
// start): crc32_update(crc32_update(0, a), b) is the CRC of a followed by b.
uint32_t crc32_update(uint32_t crc, std::string_view bytes);

// What the journal says of the run it belongs to.
struct JournalHead {
  std::string local_time;            // "YYYY-MM-DD HH:MM:SS"
  std::array<int16_t, 4> numbers{};  // level, good, bad, ratio
  std::string user_file_path;        // full path
  int64_t user_file_size = 0;
};

// How the run ended: its last line.
enum class JournalEnd { kEnded, kStopped };

// One level the run wrote.
struct JournalLine {
  int64_t record_number = 0;
  std::string name;  // the bytes of the record's name
  int16_t old_level = 0;
  int16_t new_level = 0;
};

// A line after the head, as read.
struct BodyLine {
  enum class Kind { kRecord, kEnded, kStopped, kUndo, kPutBack, kUndone };
  Kind kind = Kind::kRecord;
  JournalLine record;      // kRecord; kPutBack: its record_number only
  std::string local_time;  // kUndo, kUndone
  uint32_t crc = 0;        // the check the line carries (kChecked)
};

// Reads one line after the head (without its CR LF). In the checked format the line's
// check must be the CRC run on from `previous` over its text (not looked at when
// there is none: a line checked before). None when it does not parse or its check
// fails.
std::optional<BodyLine> parse_body_line(std::string_view line, JournalFormat format,
                                        std::optional<uint32_t> previous);

// A name or path as the journal writes it: "\xNN" for the bytes below 0x20, 0x7F
// and "\".
std::string escape_journal_text(std::string_view bytes);

// The head's five lines, each with its CR LF.
std::string journal_head_text(const JournalHead& head);

// The texts of the lines after the head, without their check and CR LF.
std::string journal_record_text(int64_t record_number, std::string_view name,
                                int16_t old_level, int16_t new_level);
std::string journal_end_text(JournalEnd end);
std::string journal_undo_begun_text(std::string_view local_time);
std::string journal_put_back_text(int64_t record_number);
std::string journal_undone_text(std::string_view local_time);

// Appends one line to `out` as the format writes it: the text, its check run on
// from `crc` (which then holds the line's check), CR LF.
void append_journal_line(std::string& out, JournalFormat format, uint32_t& crc,
                         std::string_view text);

// A journal read whole, as tests and small tools look at it.
struct Journal {
  JournalHead head;
  JournalFormat format = JournalFormat::kChecked;
  std::vector<JournalLine> lines;
  // The run's last line; none when the run was killed before it.
  std::optional<JournalEnd> end;
  // For each of `lines`, whether an undo put that record back already.
  std::vector<bool> put_back;
  int64_t undos_begun = 0;
  // When the run was taken back whole; none while anything is left to undo.
  std::optional<std::string> undone_at;
  // The length of the journal's whole lines (everything up to its last CR LF).
  size_t whole_bytes = 0;
};

// What reading a journal gave: the journal, or the number (from 1) of the first line
// that is damaged.
struct JournalRead {
  std::optional<Journal> journal;
  int64_t damaged_line = 0;
};

// Reads a journal held whole in memory (the undo reads its journal in pieces with
// JournalFile instead). The zero bytes and the cut-short line after the last whole
// line are passed over.
JournalRead parse_journal(std::string_view bytes);

// Where journal lines are written: the run's new journal, or the undo's journal
// opened in place. Each call is one try.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // Writes all of `bytes` after what was written before.
  virtual Status write(std::string_view bytes) = 0;
  // Cuts the journal to `size` bytes; later writes go on from there.
  virtual Status cut_to(int64_t size) = 0;
  // What was written reaches the disk.
  virtual Status sync() = 0;
};

// The most bytes of lines the journal holds before it writes them.
inline constexpr size_t kJournalBufferBytes = budget::kJournalBufferBytes;
// The longest line after the head: a record's line with a name of 30 escaped bytes.
inline constexpr size_t kLongestJournalLine = 200;

// Lines appended to a journal through a buffer of fixed size. They reach the disk in
// one write and a flush when the buffer is full or when the caller makes them
// durable. A write or
// flush that fails leaves no torn line: the journal is cut back to the end of the last
// line that reached the disk, then `stop_text` (when given) is written and flushed;
// when that fails too, nothing more is written.
class JournalAppender {
 public:
  // `size` and `crc`: the journal's length so far and its last line's check (the
  // head's CRC right after the head).
  JournalAppender(JournalSink& sink, JournalFormat format, int64_t size, uint32_t crc,
                  std::string_view stop_text);
  // One line more; it may be written at once when the buffer is full.
  Status add(std::string_view text);
  // One line more, and everything added to the disk at once.
  Status add_durably(std::string_view text);
  // Whether `add` would have to write the buffer out first.
  bool full() const;
  // Everything added reaches the disk.
  Status make_durable();
  bool failed() const { return failed_; }

 private:
  Status tear(Status failure);

  JournalSink& sink_;
  JournalFormat format_;
  std::string_view stop_text_;  // a fixed text
  std::string buffer_;
  int64_t durable_ = 0;       // bytes known to be on the disk, all of them whole lines
  uint32_t crc_ = 0;          // the check of the last line added
  uint32_t durable_crc_ = 0;  // the check of the last line on the disk
  bool failed_ = false;
};

// The run's side of the journal: made new beside the old one just before the first
// level write, the older journals moved one name up, each line on the disk before
// the level it names is written (alone, or in a group of lines with one flush), and
// its end.
class JournalWriter {
 public:
  explicit JournalWriter(FileSystem& files);
  ~JournalWriter();
  // Makes the new journal, writes its head, moves the kept journals one name up and
  // puts the new one in place; the run calls it just before its first level write.
  Status begin(const JournalHead& head);
  bool begun() const;
  // One level write's line, on the disk when it returns: the level may then be
  // written.
  Status note(int64_t record_number, std::string_view name, int16_t old_level,
              int16_t new_level);
  // One line of a group, kept in the buffer (or written when it is full).
  Status add(int64_t record_number, std::string_view name, int16_t old_level,
             int16_t new_level);
  // Whether the next add would have to write the buffer out: the group is full.
  bool full() const;
  // Every line added so far reaches the disk; the levels they name may be written.
  Status make_durable();
  // The last line (the run ended or was stopped), then the journal to the disk.
  Status finish(JournalEnd end);

 private:
  class Sink;
  FileSystem& files_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<JournalAppender> appender_;
  std::string line_;  // each line's text is composed here, reused
};

// A journal opened for the undo, read in pieces with a buffer of fixed size.
struct JournalShape {
  JournalHead head;
  JournalFormat format = JournalFormat::kChecked;
  uint32_t head_crc = 0;
  int64_t head_end = 0;     // where the first line after the head begins
  int64_t records_end = 0;  // where the last record line ends
  int64_t whole_end = 0;    // where the last whole line ends
  uint32_t last_crc = 0;    // the check of the last whole line
  std::optional<JournalEnd> end;
  int64_t undos_begun = 0;
  std::optional<std::string> undone_at;
  // The PUT BACK lines of each earlier undo, one stretch of the file for each
  // [begin, end), in the order that undo wrote them (newest line first).
  std::vector<std::pair<int64_t, int64_t>> marks;
  int64_t damaged_line = 0;  // not 0: the first damaged line; the rest is not set
};

// Where the journal's whole lines end: zero bytes at its end (found without reading
// a hole) and a cut-short last line are left out.
Result<int64_t> journal_whole_end(UserFileHandle& file);

// The last whole line of a journal that ends its whole lines at `whole_end` (empty
// when there is none), without its CR LF.
Result<std::string> journal_last_line(UserFileHandle& file, int64_t whole_end);

// Reads the journal from its start to `whole_end` and checks every line (its form,
// its check, its record number within the user file as the head gives its size).
Result<JournalShape> check_journal(UserFileHandle& file, int64_t whole_end);

// The lines of a stretch of the journal, newest first, through a buffer of fixed
// size.
class BackwardLines {
 public:
  BackwardLines(UserFileHandle& file, int64_t begin, int64_t end);
  // The next line back (without its CR LF); none at the stretch's start.
  Result<std::optional<std::string_view>> next();

 private:
  UserFileHandle& file_;
  int64_t begin_;
  int64_t low_;  // the file offset of buffer_[0]
  size_t used_;  // bytes of buffer_ that are still to be handed out
  std::vector<char> buffer_;
};

// The record numbers of one stretch of PUT BACK lines, in file order, read a line at
// a time.
class MarkCursor {
 public:
  MarkCursor(int64_t begin, int64_t end) : at_(begin), end_(end) {}
  // The record the next mark names; none when the stretch is used up.
  Result<std::optional<int64_t>> peek(UserFileHandle& file, JournalFormat format);
  void advance() {
    at_ = next_;
    have_ = false;
  }

 private:
  int64_t at_;
  int64_t end_;
  int64_t next_ = 0;
  int64_t record_ = 0;
  bool have_ = false;
};

}  // namespace vordale
