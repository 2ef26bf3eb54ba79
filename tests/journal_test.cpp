/*
 * Checks the undo journal from both sides: the text functions and parse_journal on journals built
 * in memory, and JournalWriter on a file system that lives in memory. The parser tests build text
 * with journal_of or plain_journal_of, spoil it where needed, and expect either the parsed journal
 * or the number of the damaged line. The writer tests hand the writer a RecordingFiles, whose
 * RecordingFile logs into the same event list and byte string, so a test can compare the order of
 * the steps and then parse what they left. RecordingFiles must outlive the writer, because the
 * file holds references into it.
 */
#include "undo/journal.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vordale {
namespace {

// At 315 bytes a record, 3150 bytes is ten records. The tests below lean on that: record 10 is the
// last that fits, and a line naming record 11 is damage.
const JournalHead kHead{.local_time = "2026-12-22 03:00:01",
                        .numbers = {20, 30, 15, 5},
                        .user_file_path = "/srv/bbs/SFUSERS.DAT",
                        .user_file_size = 3150};

// A journal in the checked format: the head, one line a record, then `tail`'s lines.
std::string journal_of(const JournalHead& head, const std::vector<JournalLine>& lines,
                       const std::vector<std::string>& tail = {"RUN ENDED"}) {
  std::string text = journal_head_text(head);
  // The running check starts from the head, so the same record line gets a different check under
  // another head. The test that mixes two runs' lines depends on this.
  uint32_t crc = crc32_update(0, text);
  for (const JournalLine& line : lines) {
    append_journal_line(text, JournalFormat::kChecked, crc,
                        journal_record_text(line.record_number, line.name, line.old_level,
                                            line.new_level));
  }
  for (const std::string& line : tail) {
    append_journal_line(text, JournalFormat::kChecked, crc, line);
  }
  return text;
}

// The same in the first format, which had no checks.
std::string plain_journal_of(const JournalHead& head,
                             const std::vector<JournalLine>& lines,
                             std::string_view tail = "RUN ENDED\r\n") {
  std::string text = journal_head_text(head);
  // Only the text before the first CR is swapped, so the line keeps its CRLF and the other four
  // head lines stay as they are.
  text.replace(0, text.find('\r'), kJournalFirstLineV1);
  for (const JournalLine& line : lines) {
    text += journal_record_text(line.record_number, line.name, line.old_level,
                                line.new_level) +
            "\r\n";
  }
  // Unlike the tail of journal_of, this one is raw text and must bring its own line ends; an empty
  // tail leaves a journal with no end line.
  text += tail;
  return text;
}

// The expected text is spelled out in full here. The round trip tests build and parse with the
// same library, so a change of wording made on both sides would pass them but not this one.
TEST(JournalTest, WritesTheDocumentedFormat) {
  const std::string text = journal_of(kHead, {{12, "JOHN SMITH", 20, 30}});
  const std::string head =
      "VORDALE UNDO JOURNAL, FORMAT 2\r\n"
      "RUN 2026-12-22 03:00:01\r\n"
      "NUMBERS 20 30 15 5\r\n"
      "USER FILE /srv/bbs/SFUSERS.DAT\r\n"
      "USER FILE SIZE 3150\r\n";
  // The checks as zlib's crc32() gives them over the journal's text so far.
  EXPECT_EQ(head +
                "RECORD 12 \"JOHN SMITH\" LEVEL 20 TO 30 CRC 8CEA2C75\r\n"
                "RUN ENDED CRC 0E48B475\r\n",
            text);
  EXPECT_EQ(0xCBF43926u, crc32_update(0, "123456789"));  // the CRC-32 check value
}

TEST(JournalTest, ReadsBackWhatWasWritten) {
  // Each value sits at an edge of its type: the lowest and highest int16_t, and the highest
  // int64_t for the size. The backslashes in the path must come back single.
  const JournalHead head{.local_time = "2026-01-02 23:59:59",
                         .numbers = {-32768, 32767, 0, -1},
                         .user_file_path = "C:\\BBS\\SFUSERS.DAT",
                         .user_file_size = 9223372036854775807};
  // Quotes in a name are written as they are, so the parser can't stop at the first one it meets:
  // the name of record 7 holds a complete false ending. The levels also differ from the head's
  // numbers, which the parser must accept.
  const std::vector<JournalLine> lines = {
      {1, "", -32768, 32767},                     // no name at all
      {2, " LEADING AND TRAILING ", 20, 15},      // spaces kept
      {7, "QUOTE \" LEVEL 1 TO 2\"", 20, 30},     // looks like the rest of a line
      {9223372036854775807 / 315, "LAST", 1, 2},  // the last record a file can hold
  };
  const JournalRead read = parse_journal(journal_of(head, lines, {"RUN STOPPED"}));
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
  // One flag for each record line, all false as no undo has run yet.
  EXPECT_EQ(std::vector<bool>(lines.size(), false), journal.put_back);
  EXPECT_EQ(0, journal.undos_begun);
  EXPECT_FALSE(journal.undone_at);
}

TEST(JournalTest, EveryByteOfANameSurvivesAndNoneBreaksTheLine) {
  // All 256 byte values, 30 at a time, as a record's name may hold them.
  std::vector<JournalLine> lines;
  // Thirty is the longest name the parser takes; 31 bytes is damage in a later test. The 256
  // values make nine names, the last holding the 16 bytes from 240 to 255.
  for (int first = 0; first < 256; first += 30) {
    std::string name;
    for (int b = first; b < first + 30 && b < 256; ++b) {
      name += static_cast<char>(b);
    }
    lines.push_back({first / 30 + 1, name, 20, 30});
  }
  const std::string text = journal_of(kHead, lines);
  // No CR, LF or other control byte but the line ends.
  size_t line_ends = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test for 0x20,
    // though they may stand unescaped in a journal.
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte == '\r') {
      ASSERT_EQ('\n', text.at(k + 1)) << k;
      ++line_ends;
      // Steps over the LF just matched, so an LF without its CR still reaches the check below and
      // fails it.
      ++k;
    } else {
      ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int(byte) << " at " << k;
    }
  }
  // Five head lines, nine records and RUN ENDED make 15; one more would mean that a name had
  // broken its line.
  EXPECT_EQ(5 + lines.size() + 1, line_ends);
  const JournalRead read = parse_journal(text);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  ASSERT_EQ(lines.size(), read.journal->lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].name, read.journal->lines[k].name) << k;
  }
}

TEST(JournalTest, EscapesControlBytesTheDeleteAndTheBackslashOnly) {
  // The length of 18 is given because the text holds a zero byte, where a plain C string would
  // end. The backslash becomes \x5C so that a name which really holds the four characters \x41
  // isn't read back as "A". Spaces, quotes and bytes from 0x80 up pass unchanged.
  EXPECT_EQ(
      "A\\x00B\\x0D\\x0A\\x1B[2J\\x7F\\x5Cx41 \"\x80\xff",
      escape_journal_text(std::string_view("A\0B\r\n\x1b[2J\x7f\\x41 \"\x80\xff", 18)));
}

TEST(JournalTest, ACutLastLineAndZeroBytesArePassedOver) {
  const std::string whole = journal_of(kHead, {{3, "A", 20, 30}}, {});
  // Begins with all of `whole`, so what follows that length is exactly the line of record 4. The
  // cuts take that line without its final LF, then only its first 20 bytes.
  const std::string next = journal_of(kHead, {{3, "A", 20, 30}, {4, "B", 20, 30}}, {});
  const std::string zeros(700, '\0');
  for (const std::string& cut :
       {std::string("R"), next.substr(whole.size(), next.size() - whole.size() - 1),
        next.substr(whole.size(), 20), zeros, "RUN END" + zeros,
        std::string("\0\0\0RECORD", 9)}) {
    const JournalRead read = parse_journal(whole + std::string(cut));
    ASSERT_TRUE(read.journal) << cut << ": damaged at line " << read.damaged_line;
    EXPECT_EQ(1u, read.journal->lines.size()) << cut;
    EXPECT_FALSE(read.journal->end) << cut;  // a killed run has no end line
    // The count stops after the last whole line, leaving the cut piece or the zero bytes out.
    EXPECT_EQ(whole.size(), read.journal->whole_bytes) << cut;
  }
}

TEST(JournalTest, ALineOfTheFirstFormatThatDoesNotParseIsDamageAtItsNumber) {
  const std::string head = plain_journal_of(kHead, {}, "");
  const std::string record = "RECORD 3 \"A\" LEVEL 20 TO 30\r\n";
  struct Case {
    std::string text;
    int64_t line;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"", 1, "an empty file"},
      {"VORDALE UNDO JOURNAL, FORMAT 3\r\n", 1, "another format"},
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
      {head + record + "UNDO 2026-12-23 09:00:00\r\nPUT BACK 11\r\n", 8,
       "put back of a record past the file"},
      {head + "RECORD 11 \"A\" LEVEL 20 TO 30\r\n", 6, "a record past the file"},
      {head + record + "UNDONE 2026-12-23 09:00:00\r\n", 7, "undone without an undo"},
      {head + record + "UNDO 2026-12-23 09:00:00\r\nUNDONE 2026-12-23 09:00:01\r\n" +
           "PUT BACK 3\r\n",
       9, "anything after undone"},
      {head + record + "UNDO 2026-12-23 09:00:00\r\n" + record, 8,
       "a record after an undo"},
      {head + "garbage\r\n", 6, "a stray line"},
  };
  for (const Case& c : cases) {
    const JournalRead read = parse_journal(c.text);
    EXPECT_FALSE(read.journal) << c.why;
    EXPECT_EQ(c.line, read.damaged_line) << c.why;
  }
}

TEST(JournalTest, ALineOfTheCheckedFormatIsDamagedByAnyEdit) {
  const std::vector<JournalLine> lines = {{3, "A", 20, 30}, {5, "B", 20, 15}};
  const std::string good = journal_of(kHead, lines);
  ASSERT_TRUE(parse_journal(good).journal);
  const size_t second = good.find("RECORD 5");
  const size_t third = good.find("RUN ENDED");
  const std::string line6 =
      good.substr(good.find("RECORD 3"), second - good.find("RECORD 3"));
  const std::string line7 = good.substr(second, third - second);
  // Differs from kHead only in its last number, 6 for 5. Its record lines read the same as those
  // in `good` apart from their checks, so only the check can tell the two runs apart.
  std::string other_head = journal_of(
      JournalHead{kHead.local_time, {20, 30, 15, 6}, kHead.user_file_path, 3150}, lines);
  struct Case {
    std::string text;
    int64_t line;
    const char* why;
  };
  std::string edited = good;
  edited[good.find("LEVEL 20 TO 15") + 7] = '1';  // LEVEL 21 TO 15
  std::string bad_check = good;
  bad_check[third - 3] = bad_check[third - 3] == 'A' ? 'B' : 'A';
  std::string lower = good;
  const size_t digit = lower.find_first_of("ABCDEF", lower.find("CRC", second));
  std::string lower_case = good;
  lower_case[digit] = static_cast<char>(lower_case[digit] - 'A' + 'a');
  const std::string head = journal_head_text(kHead);
  // Moved or dropped lines are intact in themselves and fail because their checks also cover the
  // text that came before. The two cases with record 11 carry correct checks from journal_of, so
  // there the range of the file must refuse them. Zero bytes are passed over at the end of a
  // journal, but are damage once a whole line follows.
  const std::vector<Case> cases = {
      {edited, 7, "an edited digit"},
      {head + line7 + line6 + good.substr(third), 6, "lines moved"},
      {head + line7 + good.substr(third), 6, "a line dropped"},
      {bad_check, 7, "a bad check"},
      {lower_case, 7, "a check in lower case"},
      {head + "RECORD 3 \"A\" LEVEL 20 TO 30\r\n", 6, "no check"},
      {good.substr(0, head.size()) + other_head.substr(other_head.find("RECORD 3")), 6,
       "lines of another run's journal"},
      {journal_of(kHead, {{11, "A", 20, 30}}), 6, "a record past the file"},
      {journal_of(kHead, lines, {"RUN ENDED", "UNDO 2026-12-23 09:00:00", "PUT BACK 11"}),
       10, "a put back past the file"},
      {good.substr(0, third) + std::string(20, '\0') + good.substr(third), 8,
       "zero bytes before a whole line"},
  };
  for (const Case& c : cases) {
    const JournalRead read = parse_journal(c.text);
    EXPECT_FALSE(read.journal) << c.why;
    EXPECT_EQ(c.line, read.damaged_line) << c.why;
  }
}

TEST(JournalTest, ReadsWhatUndosAdded) {
  const std::vector<JournalLine> lines = {
      {3, "A", 20, 30}, {5, "B", 20, 15}, {8, "C", 20, 30}};
  // An undo that was stopped after putting back record 8, then one that finished.
  const std::string stopped =
      journal_of(kHead, lines,
                 {"RUN ENDED", journal_undo_begun_text("2026-12-23 09:00:00"),
                  journal_put_back_text(8)});
  JournalRead read = parse_journal(stopped);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  // The flags follow the order of the record lines, not the record numbers: record 8 is the third
  // line, so the third flag is set.
  EXPECT_EQ((std::vector<bool>{false, false, true}), read.journal->put_back);
  EXPECT_EQ(1, read.journal->undos_begun);
  EXPECT_FALSE(read.journal->undone_at);

  const std::string done = journal_of(
      kHead, lines,
      {"RUN ENDED", journal_undo_begun_text("2026-12-23 09:00:00"),
       journal_put_back_text(8), journal_undo_begun_text("2026-12-23 09:05:00"),
       journal_put_back_text(3), journal_undone_text("2026-12-23 09:05:01")});
  read = parse_journal(done);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  // Flags add up over both undos: record 8 from the stopped one, record 3 from the second. Record
  // 5 was never put back, and the journal still counts as undone.
  EXPECT_EQ((std::vector<bool>{true, false, true}), read.journal->put_back);
  EXPECT_EQ(2, read.journal->undos_begun);
  EXPECT_EQ("2026-12-23 09:05:01", read.journal->undone_at);
  EXPECT_EQ(done.size(), read.journal->whole_bytes);

  // The first format, as its undos wrote it.
  const std::string plain = plain_journal_of(
      kHead, lines, "RUN ENDED\r\nUNDO 2026-12-23 09:00:00\r\nPUT BACK 5\r\n");
  read = parse_journal(plain);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  EXPECT_EQ(JournalFormat::kPlain, read.journal->format);
  EXPECT_EQ((std::vector<bool>{false, true, false}), read.journal->put_back);
}

// A new file as the journal writer sees it: every write and sync kept in order, and
// any of them made to fail.
class RecordingFile final : public NewFile {
 public:
  // The writer owns the file, so everything is held by reference to let the test read the log and
  // change the failures while the file is open.
  RecordingFile(std::vector<std::string>& events, std::string& bytes,
                std::map<std::string, int>& fail_at, const bool& every_write_fails)
      : events_(events),
        bytes_(bytes),
        fail_at_(fail_at),
        every_write_fails_(every_write_fails) {}
  Status reserve(int64_t) override { return step("reserve"); }
  Status write(std::string_view bytes) override {
    Status status = step("write " + std::string(bytes));
    // A write that fails may leave a piece of its bytes behind, as a full disk does.
    bytes_ += status.ok() ? bytes : bytes.substr(0, bytes.size() / 2);
    return status;
  }
  Status sync() override { return step("sync"); }
  // Logged under the same name as sync, so the tests accept either call and fail_at counts both
  // together.
  Status sync_data() override { return step("sync"); }
  Status cut_to(int64_t size) override {
    Status status = step("cut " + std::to_string(size));
    // A cut that fails leaves the bytes alone, though it has still been logged.
    if (status.ok()) {
      bytes_.resize(static_cast<size_t>(size));
    }
    return status;
  }
  Status put_in_place() override { return step("put in place"); }

 private:
  Status step(const std::string& event) {
    events_.push_back(event);
    // The first word picks the counter: "write RECORD 2 ..." counts as "write", and "put in place"
    // as "put". An event of one word is its own kind, since substr then takes the whole text.
    const std::string kind = event.substr(0, event.find(' '));
    // Counts down to the failing call: 3 goes to 2, 1, then 0, so the third call fails and later
    // ones succeed again. A kind not in the map starts at 0 and goes straight to -1, so it doesn't
    // fail.
    if (--fail_at_[kind] == 0 || (kind == "write" && every_write_fails_)) {
      return Status::failed("VORDALE.UND", "No space left on device");
    }
    return Status::done();
  }
  std::vector<std::string>& events_;
  std::string& bytes_;
  std::map<std::string, int>& fail_at_;
  // A reference, not a copy: a test sets the flag after begin() and the file already open must see
  // it.
  const bool& every_write_fails_;
};

// Supplies only what the writer needs. Opening an input or a user file is refused, and each move
// is logged but answered as if the older journal weren't there.
class RecordingFiles final : public FileSystem {
 public:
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
    events.push_back("replace " + path);
    if (refuse_replace) {
      return Status::failed(path, "Permission denied");
    }
    return std::unique_ptr<NewFile>(
        std::make_unique<RecordingFile>(events, bytes, fail_at, every_write_fails));
  }
  Result<FileMove> move_file(const std::string& from, const std::string& to) override {
    events.push_back("move " + from + " " + to);
    return FileMove::kAbsent;
  }
  bool privileged() const override { return false; }

  std::vector<std::string> events;
  std::string bytes;
  std::map<std::string, int> fail_at;  // "write": the Nth write fails
  bool refuse_replace = false;
  bool every_write_fails = false;
};

// The head is written before any kept journal moves, and the new file is put in place only after
// all the moves, when its name has been freed.
TEST(JournalWriterTest, MovesTheKeptJournalsUpThenWritesEachLineAndFlushesIt) {
  RecordingFiles files;
  JournalWriter writer(files);
  EXPECT_FALSE(writer.begun());
  ASSERT_TRUE(writer.begin(kHead).ok());
  EXPECT_TRUE(writer.begun());
  ASSERT_TRUE(writer.note(2, "JOHN\\SMITH", 20, 30).ok());
  ASSERT_TRUE(writer.note(3, "X", 20, -15).ok());
  ASSERT_TRUE(writer.finish(JournalEnd::kEnded).ok());
  const std::string whole =
      journal_of(kHead, {{2, "JOHN\\SMITH", 20, 30}, {3, "X", 20, -15}});
  const size_t first = whole.find("RECORD 2");
  const size_t second = whole.find("RECORD 3");
  const size_t end = whole.find("RUN ENDED");
  std::vector<std::string> expected = {"replace VORDALE.UND",
                                       "write " + journal_head_text(kHead)};
  // Thirteen moves, oldest first: 12 to 13, then 11 to 12, down to 0 to 1. In the other order a
  // journal would land on the next one before that had moved out of the way.
  for (int age = 12; age >= 0; --age) {
    expected.push_back("move " + journal_file_name(age) + " " +
                       journal_file_name(age + 1));
  }
  // Each line on the disk before the level it names is written.
  expected.insert(expected.end(),
                  {"put in place", "write " + whole.substr(first, second - first), "sync",
                   "write " + whole.substr(second, end - second), "sync",
                   "write " + whole.substr(end), "sync"});
  // Comparing the whole list also proves that nothing else was called, such as a reserve or a cut.
  EXPECT_EQ(expected, files.events);
  EXPECT_EQ(whole, files.bytes);
  EXPECT_EQ("VORDALE.U01", journal_file_name(1));
  EXPECT_EQ("VORDALE.U13", journal_file_name(13));
}

TEST(JournalWriterTest, AFailedWriteIsCutBackToItsLastWholeLineThenStopped) {
  // A failed write leaves half a line, a failed sync a whole line that may not be on the disk.
  // Both must end the same way, with record 2 gone from the journal.
  for (const char* failing : {"write", "sync"}) {
    RecordingFiles files;
    // The head, record 1's line and its flush, then record 2's line or its flush.
    files.fail_at[failing] = std::string(failing) == "write" ? 3 : 2;
    JournalWriter writer(files);
    ASSERT_TRUE(writer.begin(kHead).ok());
    ASSERT_TRUE(writer.note(1, "A", 20, 30).ok());
    EXPECT_EQ("No space left on device", writer.note(2, "B", 20, 30).reason()) << failing;
    EXPECT_FALSE(writer.note(3, "C", 20, 30).ok()) << failing;
    EXPECT_TRUE(writer.finish(JournalEnd::kEnded).ok()) << failing;
    // finish() was asked for RUN ENDED, yet the journal must say RUN STOPPED. The expected check
    // runs on from record 1, so the writer has to take record 2 out of its running check as well
    // as out of the file.
    EXPECT_EQ(journal_of(kHead, {{1, "A", 20, 30}}, {"RUN STOPPED"}), files.bytes)
        << failing;
    const JournalRead read = parse_journal(files.bytes);
    ASSERT_TRUE(read.journal) << failing;
    EXPECT_EQ(JournalEnd::kStopped, read.journal->end);
  }
  // The stop line fails too: nothing more is written, the piece is a cut-short line.
  RecordingFiles files;
  JournalWriter writer(files);
  ASSERT_TRUE(writer.begin(kHead).ok());
  // Set after begin(), so the head is whole and record 1's line is the first to fail.
  files.every_write_fails = true;
  EXPECT_FALSE(writer.note(1, "A", 20, 30).ok());
  // Taken after the failed note, to show that finish() answers done without touching the file
  // again.
  const size_t events = files.events.size();
  EXPECT_TRUE(writer.finish(JournalEnd::kEnded).ok());
  EXPECT_EQ(events, files.events.size());
  const JournalRead read = parse_journal(files.bytes);
  ASSERT_TRUE(read.journal);
  EXPECT_TRUE(read.journal->lines.empty());
}

TEST(JournalWriterTest, EveryFailureIsAnswered) {
  {
    RecordingFiles files;
    files.refuse_replace = true;
    JournalWriter writer(files);
    const Status status = writer.begin(kHead);
    EXPECT_EQ("Permission denied", status.reason());
    EXPECT_FALSE(writer.begun());
  }
  {
    RecordingFiles files;
    // The head has been written and the moves made by this point, but until the file is in place
    // the writer must not count as begun.
    files.fail_at["put"] = 1;
    JournalWriter writer(files);
    EXPECT_FALSE(writer.begin(kHead).ok());
    EXPECT_FALSE(writer.begun());
  }
  {
    RecordingFiles files;
    // begin() makes no sync of its own, so the first one belongs to the end line. Its failure has
    // to come back from finish(), as no later call could report it.
    files.fail_at["sync"] = 1;
    JournalWriter writer(files);
    ASSERT_TRUE(writer.begin(kHead).ok());
    EXPECT_FALSE(writer.finish(JournalEnd::kStopped).ok());
  }
}

}  // namespace
}  // namespace vordale
