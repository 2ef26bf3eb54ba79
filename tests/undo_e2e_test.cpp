// `vordale --undo` through the built program on boards of its own: a run and its
// undo, the board changing records in between, a second undo, the preview, runs
// that leave the journal alone, runs killed at points across a large board, an
// undo interrupted half way, and journals that must not be used.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "tools/mkusers/user_list.h"
#include "undo/journal.h"
#include "userfile/users.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

// Bytes in one record of SFUSERS.DAT. Record n, counted from 1, starts at (n - 1) * 315, so record
// 4 starts at byte 945.
constexpr size_t kRecord = 315;
// In this order: the level to check, the level for users within the ratio, the level for users
// over it, and the downloads allowed for one upload.
const std::vector<std::string> kRun = {"20", "30", "15", "5"};
const std::vector<std::string> kUndo = {"--undo"};
const std::vector<std::string> kPreviewUndo = {"-n", "--undo"};

std::string users_file(const std::string& list) {
  const auto parsed = mkusers::parse_user_list(list);
  EXPECT_TRUE(parsed.list) << parsed.error;
  return mkusers::build_user_file(*parsed.list);
}

// A board with a bulletin and one footer line.
void put_board(const TempBoard& board, const std::string& users) {
  board.write("VORDALE.CFG", "\r\nN\r\nY\r\nN\r\nN\r\n1\r\nKEEP YOUR RATIO\r\n");
  board.write("SFUSERS.DAT", users);
}

// The columns are name, level, uploads and downloads. With a ratio of 1 to 5, JOHN's 10 uploads
// allow 50 downloads and he has 30, so he goes up; MARY's 2 allow 10 and she has 15, so she goes
// down. Five of the six records change; record 3, at level 10, does not.
const char kUsers[] =
    "JOHN SMITH | 20 | 10 | 30\n"      // up to 30
    "MARY JONES | 20 | 2 | 15\n"       // down to 15
    "OTHER | 10 | 0 | 0\n"             // another level
    "LEECH LARRY | 20 | 0 | 7\n"       // down to 15
    "UPLOAD ULLA | 20 | 10 | 10\n"     // up to 30
    "\"ESC\\x1b[2J\" | 20 | 1 | 1\n";  // a name with an escape: up to 30

// The journal's RUN line set to a known time, so the undo's title can be compared.
void fix_run_time(const TempBoard& board) {
  std::string journal = board.read("VORDALE.UND").value_or("");
  // The first match is the line in the journal's head, because RUN ENDED stands after the records.
  // The match is 6 bytes long, a line end and RUN with its space, so the time starts at + 6, and
  // its 19 characters are replaced by 19 others.
  const size_t at = journal.find("\r\nRUN ");
  ASSERT_NE(std::string::npos, at);
  journal.replace(at + 6, 19, "2026-12-22 03:00:00");
  board.write("VORDALE.UND", journal);
}

// Cuts one record out of a whole user file. Numbers count from 1, so record 2 is bytes 315 to 629.
std::string record_of(const std::string& file, int64_t number) {
  return file.substr(static_cast<size_t>(number - 1) * kRecord, kRecord);
}

// Plays the board changing one record between a run and its undo. The line has the format of
// kUsers and must give a user. A failed ASSERT leaves just this helper, so the calling test goes
// on.
void set_record(const TempBoard& board, int64_t number, const std::string& line) {
  std::string file = board.read("SFUSERS.DAT").value_or("");
  const auto parsed = mkusers::parse_user_list(line);
  ASSERT_TRUE(parsed.list);
  file.replace(static_cast<size_t>(number - 1) * kRecord, kRecord,
               mkusers::encode_record(parsed.list->users.at(0), number));
  // Written in place, as the board writes its records.
  const int fd = ::open(board.path("SFUSERS.DAT").c_str(), O_WRONLY);
  // Opening without O_TRUNC keeps the file and its length, and the pwrite from offset 0 then
  // covers the old bytes with the edited copy. A short write would leave a mix of both, so its
  // count is compared with the whole size.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(file.size()), ::pwrite(fd, file.data(), file.size(), 0));
  ::close(fd);
}

// The time is the one fix_run_time puts in the journal, not the clock's, so a test has to call it
// between the run and the undo before it can compare this text.
const std::string kTitle =
    " SFUSERS.DAT File Found!\r\n"
    "       >=*=<   UNDOING VORDALE 20 30 15 5 OF 2026-12-22 03:00:00   >=*=<\r\n\r\n";

TEST(UndoProgram, ARunAndItsUndoGiveBackTheOriginalBytes) {
  TempBoard board;
  const std::string before = users_file(kUsers);
  put_board(board, before);
  ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
  const std::string bulletin = board.read("VORDALE.BBS").value_or("");
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  // Had the run changed nothing, getting the same bytes back from the undo would prove nothing.
  ASSERT_NE(before, after);
  const std::string journal = board.read("VORDALE.UND").value_or("");
  // The journal holds the full path with links resolved, so a temporary directory reached through
  // a link has to be resolved here too.
  std::string path = fs::canonical(board.dir()).string() + "/SFUSERS.DAT";
  if (!native_program()) {
    // The Windows program under wine: the path on drive Z:, the backslashes as a
    // journal writes them (\x5C).
    std::string windows = "Z:";
    // The literal is the four characters \x5C, not one backslash: /tmp/b becomes Z:\x5Ctmp\x5Cb.
    for (const char c : path) {
      windows += c == '/' ? std::string("\\x5C") : std::string(1, c);
    }
    path = windows;
  }
  EXPECT_NE(std::string::npos, journal.find("\r\nUSER FILE " + path + "\r\n")) << journal;
  // The escape byte in the name is written as the text \x1B, so no raw control byte stands in the
  // line. RUN ENDED directly after record 6 shows that no other record line follows and that the
  // run closed its journal.
  EXPECT_NE(std::string::npos,
            journal.find("\r\nRECORD 6 \"ESC\\x1B[2J\" LEVEL 20 TO 30\r\nRUN ENDED\r\n"))
      << journal;
  fix_run_time(board);

  const RunResult undo = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(0, undo.status);
  // The undo goes from the last journal line to the first: records 6, 5, 4, 2, 1. Record 3 was not
  // moved by the run and has no line. The escape byte in the name is printed as a question mark.
  // Five put back and none left add up to the five records of the journal.
  EXPECT_EQ(kTitle +
                "                          ESC?[2J is back at level 20\r\n"
                "                        UPLOAD ULLA is back at level 20\r\n"
                "                        LEECH LARRY is back at level 20\r\n"
                "                        MARY JONES is back at level 20\r\n"
                "                        JOHN SMITH is back at level 20\r\n"
                "\r\n"
                " PUT BACK: 5. LEFT AS THE BOARD CHANGED THEM: 0.\r\n"
                " VORDALE.BBS STILL SHOWS THE RUN THAT WAS UNDONE.\r\n",
            undo.out)
      << first_difference("", undo.out);
  EXPECT_EQ(before, board.read("SFUSERS.DAT"));
  EXPECT_EQ(bulletin, board.read("VORDALE.BBS"));
  const std::string marked = board.read("VORDALE.UND").value_or("");
  // Record 1 is put back last, so its mark comes just before the closing line. The text searched
  // for is 21 bytes: 2 for a line end, 10 for PUT BACK 1, 2 for the next line end and 7 for UNDONE
  // with its space. Adding 19 for the time and 2 for the line end must give the journal's size.
  const size_t last = marked.find("\r\nPUT BACK 1\r\nUNDONE ");
  ASSERT_NE(std::string::npos, last) << marked;
  EXPECT_EQ(marked.size(), last + 21 + 19 + 2);  // "UNDONE " and the time end it

  // A second undo finds nothing and writes nothing.
  struct stat journal_before {};
  ASSERT_EQ(0, ::stat(board.path("VORDALE.UND").c_str(), &journal_before));
  const RunResult again = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(7, again.status);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\n"
      " NOTHING TO UNDO: THE RUN OF 2026-12-22 03:00:00 WAS UNDONE ALREADY!\r\n",
      again.out);
  struct stat journal_after {};
  ASSERT_EQ(0, ::stat(board.path("VORDALE.UND").c_str(), &journal_after));
  // A journal replaced by a new file with equal bytes would pass the content check below but would
  // have another inode number.
  EXPECT_EQ(journal_before.st_ino, journal_after.st_ino);
  EXPECT_EQ(marked, board.read("VORDALE.UND"));
  EXPECT_EQ(before, board.read("SFUSERS.DAT"));
}

TEST(UndoProgram, RecordsTheBoardChangedSinceAreLeftEachOneChecked) {
  struct Case {
    const char* what;
    int64_t record;
    std::string now;   // the record as the board left it after the run
    std::string line;  // the undo's line for it
    std::string end;   // the record after the undo
  };
  // A level is put back when the record still has the journal's name and the level the run gave
  // it. MARY fails on the level, 50 instead of 15. NEW NELLY has level 15, as LARRY had, and fails
  // on the name. JOHN still has his name and level 30, so he returns to 20 while the new counts 99
  // and 3 stay.
  const std::vector<Case> cases = {
      {"level changed again", 2, "MARY JONES | 50 | 2 | 15\n",
       "           MARY JONES (RECORD 2) was changed since: left at level 50\r\n",
       "MARY JONES | 50 | 2 | 15\n"},
      {"another user in the slot", 4, "NEW NELLY | 15 | 0 | 0\n",
       "          LEECH LARRY (RECORD 4) was changed since: left at level 15\r\n",
       "NEW NELLY | 15 | 0 | 0\n"},
      {"only the counts changed", 1, "JOHN SMITH | 30 | 99 | 3\n",
       "                        JOHN SMITH is back at level 20\r\n",
       "JOHN SMITH | 20 | 99 | 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    const std::string before = users_file(kUsers);
    put_board(board, before);
    ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
    set_record(board, c.record, c.now);
    const RunResult undo = run_vordale(board.dir(), kUndo);
    // Leaving a record to the board is no failure: the undo still ends with status 0.
    EXPECT_EQ(0, undo.status);
    EXPECT_NE(std::string::npos, undo.out.find(c.line)) << undo.out;
    const std::string file = board.read("SFUSERS.DAT").value_or("");
    ASSERT_EQ(before.size(), file.size());
    // The five records outside the case must be as before the run, among them record 3, which the
    // run did not touch. The expected record is encoded for the same slot number as the one it is
    // compared with.
    for (int64_t n = 1; n <= 6; ++n) {
      const auto parsed = mkusers::parse_user_list(c.end);
      const std::string expected =
          n == c.record ? mkusers::encode_record(parsed.list->users.at(0), n)
                        : record_of(before, n);
      EXPECT_EQ(expected, record_of(file, n)) << "record " << n;
    }
  }
}

TEST(UndoProgram, ThePreviewWritesNothingAndTheUndoStillWorksAfterIt) {
  TempBoard board;
  const std::string before = users_file(kUsers);
  put_board(board, before);
  ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
  fix_run_time(board);
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  const std::string journal = board.read("VORDALE.UND").value_or("");
  const RunResult preview = run_vordale(board.dir(), kPreviewUndo);
  EXPECT_EQ(0, preview.status);
  EXPECT_TRUE(preview.out.starts_with(" DRY RUN: NOTHING WILL BE WRITTEN.\r\n"))
      << preview.out;
  EXPECT_TRUE(preview.out.ends_with(
      " DRY RUN: a real undo would write the 5 levels put back above and mark\r\n"
      " DRY RUN: VORDALE.UND undone.\r\n"))
      << preview.out;
  EXPECT_EQ(after, board.read("SFUSERS.DAT"));
  EXPECT_EQ(journal, board.read("VORDALE.UND"));
  // No new file was left beside the journal either.
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    // A temporary file left over by the preview would have a name outside these four.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "VORDALE.CFG" || name == "SFUSERS.DAT" || name == "VORDALE.UND" ||
                name == "VORDALE.BBS")
        << name;
  }

  const RunResult undo = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(0, undo.status);
  EXPECT_EQ(before, board.read("SFUSERS.DAT"));
  // The real undo prints the preview's lines, less those of the preview.
  std::string expected;
  // Walks the preview line by line. The + 2 takes the line end into the line, and the text was
  // just checked to end in one, so each search finds a match. What is left without the DRY RUN
  // lines has to equal the real undo's output byte for byte.
  size_t from = 0;
  while (from < preview.out.size()) {
    const size_t end = preview.out.find("\r\n", from) + 2;
    const std::string line = preview.out.substr(from, end - from);
    if (!line.starts_with(" DRY RUN: ")) {
      expected += line;
    }
    from = end;
  }
  EXPECT_EQ(expected, undo.out);
}

TEST(UndoProgram, RunsThatWriteNoLevelLeaveTheJournalAsItWas) {
  // In the third case OTHER holds level 10 with 0 uploads and 0 downloads, which is within the
  // ratio, so he would go up to 10, where he already is. In the fourth no record has level 77.
  // With no level to write, a run must not put a new journal over the one that can still be
  // undone.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"a listing", {"20", "20", "20", "5"}},
      {"a preview", {"-n", "20", "30", "15", "5"}},
      {"a run where nobody moves", {"10", "10", "15", "5"}},
      {"a run of a level nobody holds", {"77", "30", "15", "5"}},
  };
  for (const auto& [what, args] : cases) {
    SCOPED_TRACE(what);
    TempBoard board;
    put_board(board, users_file(kUsers));
    ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
    const std::string journal = board.read("VORDALE.UND").value_or("");
    struct stat before {};
    ASSERT_EQ(0, ::stat(board.path("VORDALE.UND").c_str(), &before));
    EXPECT_EQ(0, run_vordale(board.dir(), args).status);
    struct stat after {};
    ASSERT_EQ(0, ::stat(board.path("VORDALE.UND").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(journal, board.read("VORDALE.UND"));
  }
}

TEST(UndoProgram, ARunWhoseJournalCannotBeMadeWritesNoLevel) {
  TempBoard board;
  const std::string before = users_file(kUsers);
  put_board(board, before);
  // A directory under the journal's name cannot be replaced by a file, even by root, whereas a
  // read-only mode would not stop root. The run has to give up before its first level, so the
  // users stay and no bulletin appears.
  fs::create_directory(board.path("VORDALE.UND"));
  const RunResult run = run_vordale(board.dir(), kRun);
  EXPECT_EQ(5, run.status);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\n"
      "         >=*=<   CHECKING LEVEL 20 FOR A RATIO OF 1 ULDS:5 DLDS   >=*=< \r\n\r\n"
      " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\r\n",
      run.out);
  EXPECT_EQ(before, board.read("SFUSERS.DAT"));
  EXPECT_FALSE(fs::exists(board.path("VORDALE.BBS")));
  EXPECT_TRUE(fs::is_directory(board.path("VORDALE.UND")));
}

TEST(UndoProgram, AJournalOfAnotherBoardIsRefused) {
  // The board's directory was copied elsewhere: its journal names the first one.
  TempBoard first;
  put_board(first, users_file(kUsers));
  ASSERT_EQ(0, run_vordale(first.dir(), kRun).status);
  TempBoard second;
  put_board(second, first.read("SFUSERS.DAT").value_or(""));
  // The copied journal fits the copied users exactly: names and levels would all agree. What stops
  // the undo is the path in the USER FILE line, which is the first board's.
  second.write("VORDALE.UND", first.read("VORDALE.UND").value_or(""));
  const std::string journal = second.read("VORDALE.UND").value_or("");
  const RunResult undo = run_vordale(second.dir(), kUndo);
  EXPECT_EQ(3, undo.status);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\n"
      " ERROR: VORDALE.UND IS FOR ANOTHER SFUSERS.DAT: NOTHING WAS CHANGED!\r\n",
      undo.out);
  EXPECT_EQ(first.read("SFUSERS.DAT"), second.read("SFUSERS.DAT"));
  EXPECT_EQ(journal, second.read("VORDALE.UND"));
}

TEST(UndoProgram, ADamagedJournalChangesNothing) {
  TempBoard board;
  put_board(board, users_file(kUsers));
  ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  std::string journal = board.read("VORDALE.UND").value_or("");
  journal.replace(journal.find("RECORD 4 \"LEECH"), 9, "RECORD -4");
  board.write("VORDALE.UND", journal);
  const RunResult undo = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(5, undo.status);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\n"
      " ERROR: VORDALE.UND IS DAMAGED AT LINE 8: NOTHING WAS CHANGED!\r\n",
      undo.out);
  EXPECT_EQ(after, board.read("SFUSERS.DAT"));
  EXPECT_EQ(journal, board.read("VORDALE.UND"));
}

TEST(UndoProgram, AsRootAJournalLinkedByAnotherAccountCountsAsMissing) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root";
  }
  TempBoard board;
  put_board(board, users_file(kUsers));
  ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
  // Root's own journal elsewhere, and a link to it that another account made.
  TempBoard elsewhere;
  elsewhere.write("VORDALE.UND", board.read("VORDALE.UND").value_or(""));
  fs::remove(board.path("VORDALE.UND"));
  fs::create_symlink(elsewhere.path("VORDALE.UND"), board.path("VORDALE.UND"));
  // lchown gives away the link itself and leaves the target with root, so the journal behind it is
  // a good one and the link's owner decides. Giving a file to another account needs root, hence
  // the skip above.
  ASSERT_EQ(0, ::lchown(board.path("VORDALE.UND").c_str(), 65534, 65534));
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  const RunResult undo = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(7, undo.status);
  EXPECT_EQ(
      " SFUSERS.DAT File Found!\r\n NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!\r\n",
      undo.out);
  EXPECT_EQ(after, board.read("SFUSERS.DAT"));
}

// A large board: "USER n" names, about half at level 20.
std::string large_board(int64_t records) {
  return mkusers::build_user_file(mkusers::random_board(records, 7, 20));
}

// The records a run of the board changes, as its journal names them.
std::vector<int64_t> changed_records(const std::string& users) {
  // A whole run on a board of its own tells which records change, so the callers can pick a user
  // to stop at. An unreadable journal gives an empty list, which the callers' size check turns
  // into a failure.
  TempBoard board;
  put_board(board, users);
  EXPECT_EQ(0, run_vordale(board.dir(), kRun).status);
  const JournalRead read = parse_journal(board.read("VORDALE.UND").value_or(""));
  std::vector<int64_t> records;
  if (read.journal) {
    for (const JournalLine& line : read.journal->lines) {
      records.push_back(line.record_number);
    }
  }
  return records;
}

// What a journal must say of a user file killed mid-run: every record whose level
// differs from the original is named, with the level it had and the one it has.
void expect_journal_names_every_change(const std::string& journal_bytes,
                                       const std::string& before,
                                       const std::string& now) {
  const JournalRead read = parse_journal(journal_bytes);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  size_t k = 0;
  const std::vector<JournalLine>& lines = read.journal->lines;
  for (size_t at = 0; at + kRecord <= before.size(); at += kRecord) {
    const int64_t number = static_cast<int64_t>(at / kRecord) + 1;
    // Both walks go up by record number, so one index into the journal is enough. Lines for
    // unchanged records are passed over without complaint: a line is written before its level, so
    // a kill between the two leaves a line with no change behind it. The reverse, a change without
    // a line, is the failure looked for.
    while (k < lines.size() && lines[k].record_number < number) {
      ++k;
    }
    const std::string old_record = before.substr(at, kRecord);
    const std::string new_record = now.substr(at, kRecord);
    if (old_record == new_record) {
      continue;
    }
    ASSERT_TRUE(k < lines.size() && lines[k].record_number == number)
        << "record " << number << " changed but is not in the journal";
    const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_record.data());
    const auto* new_bytes = reinterpret_cast<const uint8_t*>(new_record.data());
    // A level is two bytes with the low byte first, so 20 is stored as 20, 0.
    EXPECT_EQ(lines[k].old_level, read_le16(old_bytes + kLevelOffset)) << number;
    EXPECT_EQ(lines[k].new_level, read_le16(new_bytes + kLevelOffset)) << number;
    // Only the level changed.
    EXPECT_EQ(old_record.substr(0, kLevelOffset), new_record.substr(0, kLevelOffset));
    EXPECT_EQ(old_record.substr(kLevelOffset + 2), new_record.substr(kLevelOffset + 2));
  }
}

TEST(UndoProgram, ARunKilledAnywhereIsTakenBackByteForByte) {
  if (!native_program()) {
    GTEST_SKIP() << "signals of the built program only";
  }
  constexpr int64_t kRecords = 60000;
  const std::string before = large_board(kRecords);
  const std::vector<int64_t> changed = changed_records(before);
  ASSERT_GT(changed.size(), 10000u);
  // The run is stopped with its output pipe full after the line of a user it changed,
  // then killed: at points from early in the scan to its end.
  for (const double part : {0.001, 0.3, 0.6, 0.99}) {
    // With 10001 changed users, 0.001 picks index 10 and 0.99 picks index 9900.
    const int64_t user = changed[static_cast<size_t>(part * double(changed.size()))];
    SCOPED_TRACE("killed after the line of USER " + std::to_string(user));
    TempBoard board;
    put_board(board, before);
    {
      // The pipe holds 4096 bytes, so once the reader stops at its line the run soon blocks on
      // output, and the kill finds it near that user. The words after the number keep USER 12 from
      // matching USER 123.
      RunningVordale running(board.dir(), kRun, {.pipe_capacity = 4096});
      ASSERT_TRUE(running.read_until("USER " + std::to_string(user) + " has been"));
      running.send_signal(SIGKILL);
      EXPECT_EQ(128 + SIGKILL, running.finish().status);
    }
    const std::string killed = board.read("SFUSERS.DAT").value_or("");
    ASSERT_NE(before, killed);
    const std::string journal = board.read("VORDALE.UND").value_or("");
    // At 0.99 few users remain and the run may be past its last record, so nothing is claimed
    // about its end there.
    if (part < 0.9) {
      EXPECT_EQ(std::string::npos, journal.find("RUN ENDED"));  // it never got there
    }
    expect_journal_names_every_change(journal, before, killed);

    const RunResult undo = run_vordale(board.dir(), kUndo);
    EXPECT_EQ(0, undo.status) << undo.out.substr(undo.out.size() - 300);
    // Compared inside EXPECT_TRUE, so a failure does not print two files of 60000 * 315 = 18900000
    // bytes.
    EXPECT_TRUE(before == board.read("SFUSERS.DAT")) << "the file is not as before";
    // A record named in the journal whose level was not yet written still has its old level. The
    // undo must not take that for a change by the board.
    EXPECT_EQ(std::string::npos, undo.out.find("was changed since"));
  }
}

TEST(UndoProgram, AnInterruptedUndoLeavesTheRestForTheNextOne) {
  if (!native_program()) {
    GTEST_SKIP() << "signals of the built program only";
  }
  constexpr int64_t kRecords = 40000;
  const std::string before = large_board(kRecords);
  const std::vector<int64_t> changed = changed_records(before);
  ASSERT_GT(changed.size(), 10000u);
  // The undo starts at the highest record, so when it reaches this user about half of the changed
  // records are back and the lower ones still have the run's levels.
  const std::string middle = "USER " + std::to_string(changed[changed.size() / 2]);
  TempBoard board;
  put_board(board, before);
  ASSERT_EQ(0, run_vordale(board.dir(), kRun).status);
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  RunResult first;
  {
    // Stopped with its output pipe full after it put back the middle user (newest
    // first), then interrupted.
    RunningVordale running(board.dir(), kUndo, {.pipe_capacity = 4096});
    ASSERT_TRUE(running.read_until(middle + " is back at level 20"));
    running.send_signal(SIGINT);
    // finish reads the rest of the output and so frees the blocked program. If it did so before
    // the signal was delivered, the undo could run on and leave nothing for the second one.
    ASSERT_TRUE(running.wait_until_delivered(SIGINT));
    first = running.finish();
  }
  EXPECT_EQ(6, first.status);
  EXPECT_NE(std::string::npos, first.out.find(": THE REST WAS NOT PUT BACK!\r\n"));
  EXPECT_NE(std::string::npos,
            first.out.find(" VORDALE --UNDO AGAIN PUTS BACK THE REST.\r\n"));
  const std::string half = board.read("SFUSERS.DAT").value_or("");
  // Equal to either end, the file would show that the interrupt came too early or too late to
  // leave a half-done undo.
  EXPECT_NE(before, half);
  EXPECT_NE(after, half);
  // Every record is the run's or the original, never anything else.
  for (size_t at = 0; at < half.size(); at += kRecord) {
    const std::string r = half.substr(at, kRecord);
    ASSERT_TRUE(r == before.substr(at, kRecord) || r == after.substr(at, kRecord)) << at;
  }
  const JournalRead read = parse_journal(board.read("VORDALE.UND").value_or(""));
  ASSERT_TRUE(read.journal);
  // Without a closing time the journal still counts as open, which lets the next undo take it up.
  EXPECT_FALSE(read.journal->undone_at);

  const RunResult second = run_vordale(board.dir(), kUndo);
  EXPECT_EQ(0, second.status);
  // The second undo counts the first one's records apart from its own. Once it has finished, a
  // third finds the journal closed and ends with 7.
  EXPECT_NE(std::string::npos, second.out.find(" PUT BACK BY AN EARLIER UNDO: "));
  EXPECT_EQ(std::string::npos, second.out.find("was changed since"));
  EXPECT_TRUE(before == board.read("SFUSERS.DAT")) << "the file is not as before";
  EXPECT_EQ(7, run_vordale(board.dir(), kUndo).status);
}

}  // namespace
}  // namespace vordale::testing
