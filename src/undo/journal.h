// The undo journal VORDALE.UND: what a checking run wrote, line by line, so that
// `vordale --undo` can take the run back. Plain text a sysop can read and grep,
// CP437 with CR LF line ends, one fact a line:
//
//   VORDALE UNDO JOURNAL, FORMAT 1
//   RUN 2026-12-22 03:00:01                   the run's local date and time
//   NUMBERS 20 30 15 5                        level good bad ratio, as converted
//   USER FILE /srv/bbs/SFUSERS.DAT            its full path
//   USER FILE SIZE 3150000                    in bytes, when the run began writing
//   RECORD 12 "JOHN SMITH" LEVEL 20 TO 30     one line a level written, in file order
//   RUN ENDED                                 or RUN STOPPED (interrupted, failed)
//
// and what undos added to it (each one copies the journal and appends):
//
//   UNDO 2026-12-23 09:12:44                  an undo began
//   PUT BACK 12                               record 12 holds its old level again
//   UNDONE 2026-12-23 09:12:45                the run is taken back: nothing is left
//
// A name or path is written with every byte below 0x20, 0x7F and "\" as "\xNN" (two
// upper-case hex digits), so it never breaks its line; other bytes stay as they are
// (a '"' too: the name is what lies between the first and the last quote). Record
// numbers rise from line to line. A run killed while it wrote leaves a last line
// without its CR LF: that line is passed over, since its level was not yet written.
// A journal killed before its end line has no end line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kJournalFileName = "VORDALE.UND";
inline constexpr std::string_view kJournalFirstLine = "VORDALE UNDO JOURNAL, FORMAT 1";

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

// A journal as read back.
struct Journal {
  JournalHead head;
  std::vector<JournalLine> lines;
  // The run's last line; none when the run was killed before it.
  std::optional<JournalEnd> end;
  // For each of `lines`, whether an undo put that record back already.
  std::vector<bool> put_back;
  int64_t undos_begun = 0;
  // When the run was taken back whole; none while anything is left to undo.
  std::optional<std::string> undone_at;
  // The length of the journal's whole lines (everything up to its last CR LF):
  // what an undo carries over into the journal it writes.
  size_t whole_bytes = 0;
};

// What reading a journal gave: the journal, or the number (from 1) of the first line
// that does not parse.
struct JournalRead {
  std::optional<Journal> journal;
  int64_t damaged_line = 0;
};

JournalRead parse_journal(std::string_view bytes);

// A name or path as the journal writes it: "\xNN" for the bytes below 0x20, 0x7F
// and "\".
std::string escape_journal_text(std::string_view bytes);

// The lines of the format, each with its CR LF.
std::string journal_head_text(const JournalHead& head);
std::string journal_line_text(int64_t record_number, std::string_view name,
                              int16_t old_level, int16_t new_level);
std::string journal_end_text(JournalEnd end);
std::string journal_undo_begun_text(std::string_view local_time);
std::string journal_put_back_text(int64_t record_number);
std::string journal_undone_text(std::string_view local_time);

// The run's side of the journal: made new beside the old one just before the first
// level write, one line handed to the host before each level write, and its end.
class JournalWriter {
 public:
  explicit JournalWriter(FileSystem& files);
  // Makes the new journal beside the old one (replace_file), writes its head and
  // puts it in place; the run calls it just before its first level write.
  Status begin(const JournalHead& head);
  bool begun() const;
  // One level write's line; it reaches the host before the level is written.
  Status note(int64_t record_number, std::string_view name, int16_t old_level,
              int16_t new_level);
  // The last line (the run ended or was stopped), then the journal to the disk.
  Status finish(JournalEnd end);

 private:
  FileSystem& files_;
  std::unique_ptr<NewFile> file_;
  std::string line_;  // each line is composed here, reused
};

}  // namespace vordale
