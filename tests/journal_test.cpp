/*
 * Checks the undo journal as text and as a sequence of file operations. The format tests build a
 * journal from the same text functions for head, records and undo lines, then hand it to
 * parse_journal and compare the fields, the put-back flags or the number of the damaged line. The
 * writer tests run JournalWriter over an in-memory file system that logs each operation, keeps the
 * bytes written and can fail a chosen one. Those kept bytes go back through the parser too, which
 * ties the two halves together.
 */
#include "undo/journal.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vordale {
namespace {

const JournalHead kHead{.local_time = "2026-12-22 03:00:01",
                        .numbers = {20, 30, 15, 5},
                        .user_file_path = "/srv/bbs/SFUSERS.DAT",
                        .user_file_size = 3150};

// The tail is appended as it stands, so a caller can end the run differently or pass an empty one
// to get a journal with no end line, like that of a killed run.
std::string journal_of(const JournalHead& head, const std::vector<JournalLine>& lines,
                       std::string_view tail = "RUN ENDED\r\n") {
  std::string text = journal_head_text(head);
  for (const JournalLine& line : lines) {
    text +=
        journal_line_text(line.record_number, line.name, line.old_level, line.new_level);
  }
  text += tail;
  return text;
}

TEST(JournalTest, WritesTheDocumentedFormat) {
  const std::string text = journal_of(kHead, {{12, "JOHN SMITH", 20, 30}});
  // Spelled out by hand rather than built from the text functions, so a change made to writer and
  // parser alike still fails here.
  EXPECT_EQ(
      "VORDALE UNDO JOURNAL, FORMAT 1\r\n"
      "RUN 2026-12-22 03:00:01\r\n"
      "NUMBERS 20 30 15 5\r\n"
      "USER FILE /srv/bbs/SFUSERS.DAT\r\n"
      "USER FILE SIZE 3150\r\n"
      "RECORD 12 \"JOHN SMITH\" LEVEL 20 TO 30\r\n"
      "RUN ENDED\r\n",
      text);
}

TEST(JournalTest, ReadsBackWhatWasWritten) {
  // The numbers and levels reach both ends of the signed 16-bit range, and the size and last
  // record number are the largest signed 64-bit value, so a narrower type or an overflow in
  // parsing shows up.
  const JournalHead head{.local_time = "2026-01-02 23:59:59",
                         .numbers = {-32768, 32767, 0, -1},
                         .user_file_path = "C:\\BBS\\SFUSERS.DAT",
                         .user_file_size = 9223372036854775807};
  const std::vector<JournalLine> lines = {
      {1, "", -32768, 32767},                  // no name at all
      {2, " LEADING AND TRAILING ", 20, 15},   // spaces kept
      {7, "QUOTE \" LEVEL 1 TO 2\"", 20, 30},  // looks like the rest of a line
      {9223372036854775807, "LAST", 1, 2},
  };
  const JournalRead read = parse_journal(journal_of(head, lines, "RUN STOPPED\r\n"));
  // Must be an ASSERT: the next line dereferences the journal, which is empty when parsing failed.
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  const Journal& journal = *read.journal;
  EXPECT_EQ(head.local_time, journal.head.local_time);
  EXPECT_EQ(head.numbers, journal.head.numbers);
  EXPECT_EQ(head.user_file_path, journal.head.user_file_path);
  EXPECT_EQ(head.user_file_size, journal.head.user_file_size);
  ASSERT_EQ(lines.size(), journal.lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].record_number, journal.lines[k].record_number) << k;
    EXPECT_EQ(lines[k].name, journal.lines[k].name) << k;
    EXPECT_EQ(lines[k].old_level, journal.lines[k].old_level) << k;
    EXPECT_EQ(lines[k].new_level, journal.lines[k].new_level) << k;
  }
  EXPECT_EQ(JournalEnd::kStopped, journal.end);
  // The flags run parallel to the lines, one for each record, and are all false until an undo adds
  // its own lines.
  EXPECT_EQ(std::vector<bool>(lines.size(), false), journal.put_back);
  EXPECT_EQ(0, journal.undos_begun);
  EXPECT_FALSE(journal.undone_at);
}

TEST(JournalTest, EveryByteOfANameSurvivesAndNoneBreaksTheLine) {
  // All 256 byte values, 30 at a time, as a record's name may hold them.
  std::vector<JournalLine> lines;
  // Makes nine names: eight of 30 bytes and a last one of 16, for 240 to 255. Using first + 1 as
  // the record number gives 1, 31, 61 and so on, rising as the parser demands.
  for (int first = 0; first < 256; first += 30) {
    std::string name;
    for (int b = first; b < first + 30 && b < 256; ++b) {
      name += static_cast<char>(b);
    }
    lines.push_back({first + 1, name, 20, 30});
  }
  const std::string text = journal_of(kHead, lines);
  // No CR, LF or other control byte but the line ends.
  size_t line_ends = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte == '\r') {
      // A CR counts only as half of a line end. With at(), a CR as the very last byte throws
      // instead of reading past the text.
      ASSERT_EQ('\n', text.at(k + 1)) << k;
      ++line_ends;
      // Steps over the LF just checked, which would otherwise fail the control byte test below.
      ++k;
    } else {
      ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int(byte) << " at " << k;
    }
  }
  // Five head lines, one for each record and one for the end of the run: 15 here. A larger count
  // would mean that a CR LF inside a name got through unescaped.
  EXPECT_EQ(5 + lines.size() + 1, line_ends);
  const JournalRead read = parse_journal(text);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  ASSERT_EQ(lines.size(), read.journal->lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].name, read.journal->lines[k].name) << k;
  }
}

TEST(JournalTest, EscapesControlBytesTheDeleteAndTheBackslashOnly) {
  // The length of 18 is given because the text holds a zero byte, at which a plain C string would
  // stop. The backslash has to be escaped as well: left alone, the literal \x41 in the name would
  // be read back as the letter A. Quotes and bytes from 0x80 up stay raw.
  EXPECT_EQ(
      "A\\x00B\\x0D\\x0A\\x1B[2J\\x7F\\x5Cx41 \"\x80\xff",
      escape_journal_text(std::string_view("A\0B\r\n\x1b[2J\x7f\\x41 \"\x80\xff", 18)));
}

TEST(JournalTest, ACutLastLineIsPassedOver) {
  const std::string whole = journal_of(kHead, {{3, "A", 20, 30}}, "");
  // A line counts only once its CR LF is complete. The third piece holds a full record and even
  // the CR, yet is still passed over, as is the second, whose level 3 is really a cut 30.
  for (const std::string_view cut : {"R", "RECORD 4 \"B\" LEVEL 20 TO 3",
                                     "RECORD 4 \"B\" LEVEL 20 TO 30\r", "RUN END"}) {
    const JournalRead read = parse_journal(whole + std::string(cut));
    ASSERT_TRUE(read.journal) << cut << ": damaged at line " << read.damaged_line;
    EXPECT_EQ(1u, read.journal->lines.size()) << cut;
    EXPECT_FALSE(read.journal->end) << cut;  // a killed run has no end line
    // whole_bytes stops where the last complete line ends, so it leaves out the cut piece.
    EXPECT_EQ(whole.size(), read.journal->whole_bytes) << cut;
  }
}

TEST(JournalTest, ALineThatDoesNotParseIsDamageAtItsNumber) {
  const std::string head = journal_head_text(kHead);
  const std::string record = "RECORD 3 \"A\" LEVEL 20 TO 30\r\n";
  struct Case {
    std::string text;
    int64_t line;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"", 1, "an empty file"},
      {"VORDALE UNDO JOURNAL, FORMAT 2\r\n", 1, "another format"},
      {"VORDALE UNDO JOURNAL, FORMAT 1\r\nRUN 2026-12-22\r\n", 3, "the head cut short"},
      {"VORDALE UNDO JOURNAL, FORMAT 1\r\nRUN \r\n", 2, "no time"},
      {head.substr(0, head.find("NUMBERS")) + "NUMBERS 20 30 15\r\n", 3, "three numbers"},
      {head.substr(0, head.find("NUMBERS")) + "NUMBERS 20 30 15 32768\r\n", 3,
       "a number out of range"},
      {head.substr(0, head.find("USER FILE SIZE")) + "USER FILE SIZE -1\r\n", 5,
       "a negative size"},
      {head + "RECORD 0 \"A\" LEVEL 20 TO 30\r\n", 6, "record 0"},
      {head + "RECORD 3 A LEVEL 20 TO 30\r\n", 6, "no quotes"},
      {head + "RECORD 3 \"A\" LEVEL 20 TO 20\r\n", 6, "no change"},
      {head + "RECORD 3 \"A\" LEVEL 20 TO +30\r\n", 6, "a plus sign"},
      {head + "RECORD 3 \"A\\x4\" LEVEL 20 TO 30\r\n", 6, "a short escape"},
      {head + "RECORD 3 \"A\\B\" LEVEL 20 TO 30\r\n", 6, "a lone backslash"},
      {head + "RECORD 3 \"A\tB\" LEVEL 20 TO 30\r\n", 6, "a raw control byte"},
      {head + "RECORD 3 \"" + std::string(31, 'N') + "\" LEVEL 20 TO 30\r\n", 6,
       "a name longer than a record holds"},
      {head + "RECORD 3 \"A\" LEVEL 20 TO 30\n" + record, 6, "a bare LF"},
      {head + record + record, 7, "a record twice"},
      {head + "RECORD 5 \"A\" LEVEL 20 TO 30\r\n" + record, 7, "records going back"},
      {head + record + "RUN ENDED\r\n" + record, 8, "a record after the end"},
      {head + record + "RUN ENDED\r\nRUN ENDED\r\n", 8, "two ends"},
      {head + record + "PUT BACK 3\r\n", 7, "put back without an undo"},
      {head + record + "UNDO 2026-12-23 09:00:00\r\nPUT BACK 4\r\n", 8,
       "put back of a record the run did not write"},
      {head + record + "UNDONE 2026-12-23 09:00:00\r\n", 7, "undone without an undo"},
      {head + record + "UNDO 2026-12-23 09:00:00\r\nUNDONE 2026-12-23 09:00:01\r\n" +
           "PUT BACK 3\r\n",
       9, "anything after undone"},
      {head + record + "UNDO 2026-12-23 09:00:00\r\n" + record, 8,
       "a record after an undo"},
      {head + "garbage\r\n", 6, "a stray line"},
  };
  // Both halves of the answer are checked: no journal is handed out, and the damage is placed at
  // the right line. The reason is printed because the cases share one loop.
  for (const Case& c : cases) {
    const JournalRead read = parse_journal(c.text);
    EXPECT_FALSE(read.journal) << c.why;
    EXPECT_EQ(c.line, read.damaged_line) << c.why;
  }
}

TEST(JournalTest, ReadsWhatUndosAdded) {
  const std::string run =
      journal_of(kHead, {{3, "A", 20, 30}, {5, "B", 20, 15}, {8, "C", 20, 30}});
  // An undo that was stopped after putting back record 8, then one that finished.
  const std::string stopped =
      run + journal_undo_begun_text("2026-12-23 09:00:00") + journal_put_back_text(8);
  JournalRead read = parse_journal(stopped);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  // The flags follow the order of the lines, not the record numbers: record 8 is the third line,
  // so the third flag is set.
  EXPECT_EQ((std::vector<bool>{false, false, true}), read.journal->put_back);
  EXPECT_EQ(1, read.journal->undos_begun);
  EXPECT_FALSE(read.journal->undone_at);

  // The second undo starts without an undone line for the first, which the parser accepts. Its
  // flags add to the earlier ones, so records 3 and 8 are both marked while 5 stays unmarked. The
  // finished undo does not require every record to have been put back.
  const std::string done = stopped + journal_undo_begun_text("2026-12-23 09:05:00") +
                           journal_put_back_text(3) +
                           journal_undone_text("2026-12-23 09:05:01");
  read = parse_journal(done);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  EXPECT_EQ((std::vector<bool>{true, false, true}), read.journal->put_back);
  EXPECT_EQ(2, read.journal->undos_begun);
  EXPECT_EQ("2026-12-23 09:05:01", read.journal->undone_at);
  // Undo lines count towards whole_bytes as well, not just those of the run.
  EXPECT_EQ(done.size(), read.journal->whole_bytes);
}

// A new file as the journal writer sees it: every write and sync kept in order, and
// any of them made to fail.
class RecordingFile final : public NewFile {
 public:
  // Holds references into the file system object, so the log and bytes can still be read after the
  // writer has let go of the file. That object must outlive this one.
  RecordingFile(std::vector<std::string>& events, std::string& bytes,
                std::map<std::string, int>& fail_at)
      : events_(events), bytes_(bytes), fail_at_(fail_at) {}
  Status reserve(int64_t) override { return step("reserve"); }
  Status write(std::string_view bytes) override {
    // The attempt is logged even when it fails, but the bytes are kept only on success, so a
    // failed write leaves nothing behind.
    Status status = step("write " + std::string(bytes));
    if (status.ok()) {
      bytes_ += bytes;
    }
    return status;
  }
  Status sync() override { return step("sync"); }
  Status put_in_place() override { return step("put in place"); }

 private:
  Status step(const std::string& event) {
    events_.push_back(event);
    // The kind is the first word of the event: "write RECORD 12 ..." counts as "write", and "put
    // in place" as "put", which is the key a test must use.
    const std::string kind = event.substr(0, event.find(' '));
    // Counts down to the failing call: 3 lets two calls through and fails the third. A kind that
    // was not set starts at zero, drops below it and so does not fail. After a failure the count
    // is negative too, so later calls succeed again.
    if (--fail_at_[kind] == 0) {
      return Status::failed("VORDALE.UND", "No space left on device");
    }
    return Status::done();
  }
  std::vector<std::string>& events_;
  std::string& bytes_;
  std::map<std::string, int>& fail_at_;
};

class RecordingFiles final : public FileSystem {
 public:
  // Opening files for input or as the user file is refused, as the writer tests only need
  // replace_file.
  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override {
    return Status::failed(path, "not here");
  }
  Result<std::unique_ptr<UserFileHandle>> open_user_file(const std::string& path, Access,
                                                         std::optional<Owner>) override {
    return Status::failed(path, "not here");
  }
  Status may_write(const std::string&) override { return Status::done(); }
  std::string full_path(const std::string& path) override { return path; }
  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override {
    // Logged before the refusal, so even a refused attempt leaves a trace.
    events.push_back("replace " + path);
    if (refuse_replace) {
      return Status::failed(path, "Permission denied");
    }
    return std::unique_ptr<NewFile>(
        std::make_unique<RecordingFile>(events, bytes, fail_at));
  }
  bool privileged() const override { return false; }

  // Shared by reference with the files made below, so operations on the file system and on its
  // files land in one ordered log.
  std::vector<std::string> events;
  std::string bytes;
  std::map<std::string, int> fail_at;  // "write": the Nth write fails
  bool refuse_replace = false;
};

TEST(JournalWriterTest, PutsTheHeadInPlaceThenOneWriteALineThenEndsAndSyncs) {
  RecordingFiles files;
  JournalWriter writer(files);
  EXPECT_FALSE(writer.begun());
  ASSERT_TRUE(writer.begin(kHead).ok());
  EXPECT_TRUE(writer.begun());
  ASSERT_TRUE(writer.note(12, "JOHN\\SMITH", 20, 30).ok());
  ASSERT_TRUE(writer.note(13, "X", 20, -15).ok());
  ASSERT_TRUE(writer.finish(JournalEnd::kEnded).ok());
  // Comparing the whole list pins the order as well as the content. The head is written before the
  // file is put in place, so a journal under its final name already has its head. Each note is a
  // single write of a full line, and the one sync comes after the end line.
  const std::vector<std::string> expected = {
      "replace VORDALE.UND",
      "write " + journal_head_text(kHead),
      "put in place",
      "write RECORD 12 \"JOHN\\x5CSMITH\" LEVEL 20 TO 30\r\n",
      "write RECORD 13 \"X\" LEVEL 20 TO -15\r\n",
      "write RUN ENDED\r\n",
      "sync",
  };
  EXPECT_EQ(expected, files.events);
  const JournalRead read = parse_journal(files.bytes);
  ASSERT_TRUE(read.journal);
  // The escaped backslash in the written line turns back into a single one when parsed.
  EXPECT_EQ("JOHN\\SMITH", read.journal->lines[0].name);
  EXPECT_EQ(JournalEnd::kEnded, read.journal->end);
}

TEST(JournalWriterTest, EveryFailureIsAnswered) {
  {
    RecordingFiles files;
    files.refuse_replace = true;
    JournalWriter writer(files);
    const Status status = writer.begin(kHead);
    EXPECT_EQ("Permission denied", status.reason());
    EXPECT_FALSE(writer.begun());
    // A note after a failed begin has to return a failure, not reach for a file that was never
    // made.
    EXPECT_FALSE(writer.note(1, "A", 1, 2).ok());  // nothing to write to
  }
  {
    RecordingFiles files;
    // Here the head has been written but the file does not get its name, so the writer must still
    // say it has not begun.
    files.fail_at["put"] = 1;
    JournalWriter writer(files);
    EXPECT_FALSE(writer.begin(kHead).ok());
    EXPECT_FALSE(writer.begun());
  }
  {
    RecordingFiles files;
    files.fail_at["write"] = 3;  // the head, one line, then the disk is full
    JournalWriter writer(files);
    ASSERT_TRUE(writer.begin(kHead).ok());
    EXPECT_TRUE(writer.note(1, "A", 1, 2).ok());
    EXPECT_EQ("No space left on device", writer.note(2, "B", 1, 2).reason());
  }
  {
    RecordingFiles files;
    // The end line itself is written; only the sync after it fails, and finish must pass that on.
    files.fail_at["sync"] = 1;
    JournalWriter writer(files);
    ASSERT_TRUE(writer.begin(kHead).ok());
    EXPECT_FALSE(writer.finish(JournalEnd::kStopped).ok());
  }
}

}  // namespace
}  // namespace vordale
