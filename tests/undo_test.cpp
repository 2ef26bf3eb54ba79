// `vordale --undo` against the in-memory host: a run, what the board did since, and
// the undo, with every record checked and every host call the undo made.
#include "run/undo.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "journal_text.h"
#include "memory_host.h"
#include "platform/budget.h"
#include "run/run.h"
#include "tools/mkusers/user_list.h"
#include "undo/journal.h"
#include "userfile/users.h"

namespace vordale::testing {
namespace {

// Bytes in one record. Record n, counted from 1, starts at (n - 1) * 315.
constexpr size_t kRecord = 315;

// The columns are name, level, uploads and downloads, judged at 5 downloads for one upload: FIRST
// may have 50 and has 30, SECOND may have 10 and has 15. The last line adds 17 bytes after the
// five records, so the file is 5 * 315 + 17 = 1592 bytes long, and an undo has to keep that tail
// too.
const char kUsers[] =
    "FIRST | 20 | 10 | 30\n"   // within: up to 30
    "SECOND | 20 | 2 | 15\n"   // above: down to 15
    "OTHER | 10 | 0 | 0\n"     // another level: never touched
    "THIRD | 20 | 0 | 7\n"     // above: down to 15
    "FOURTH | 20 | 10 | 10\n"  // within: up to 30
    "!partial 17\n";           // a piece that is not a record

std::string users_file(const std::string& list) {
  const auto parsed = mkusers::parse_user_list(list);
  EXPECT_TRUE(parsed.list) << parsed.error;
  return mkusers::build_user_file(*parsed.list);
}

// Builds a new record from a line in the format of kUsers, for the slot it will stand in. The
// bytes are then ready for Board::set_record.
std::string record_of(const std::string& line, int64_t number) {
  const auto parsed = mkusers::parse_user_list(line);
  EXPECT_TRUE(parsed.list) << parsed.error;
  return mkusers::encode_record(parsed.list->users.at(0), number);
}

// A board with the sample users and two footer lines, after `vordale 20 30 15 5`.
struct Board {
  // Holds the files, the clock, the output and the log of calls. The run in the constructor is in
  // that log and output too, so a test either takes counts before its undo or allows for the run's
  // share.
  MemoryHost host;
  std::string before;  // the user file before the run
  std::string after;   // and after it
  std::string bulletin;

  // Leaves a finished run behind, so a test starts where an undo can begin. The user file is kept
  // from before and after the run, to compare with what the undo leaves.
  Board() {
    host.put("VORDALE.CFG",
             "\r\nN\r\nY\r\nN\r\nN\r\n2\r\nKEEP YOUR RATIO\r\nOR ELSE\r\n");
    before = users_file(kUsers);
    host.put("SFUSERS.DAT", before);
    Host h = host.host();
    const std::vector<std::string> args = {"20", "30", "15", "5"};
    EXPECT_EQ(ExitStatus::kCompleted, run(args, h)) << host.out();
    after = *host.read("SFUSERS.DAT");
    bulletin = host.read("VORDALE.BBS").value_or("");
    // The run was stamped 2026-12-22 03:00:00. Moving the clock on afterwards lets the tests tell
    // the run's time in the title from the undo's time in the journal.
    host.set_local_time("2026-12-23 09:30:00");
  }

  // Standard output and error of the undo alone.
  struct Undone {
    ExitStatus status;
    std::string out;
    std::string err;
  };
  // The host's output grows with each command, so the lengths are taken first and just the new
  // part is returned. A second call on the same board gives the second undo's text alone.
  Undone undo(UndoMode mode = UndoMode::kReal) {
    const size_t out_from = host.out().size();
    const size_t err_from = host.err().size();
    Host h = host.host();
    const ExitStatus status = run_undo(mode, h);
    return {status, host.out().substr(out_from), host.err().substr(err_from)};
  }

  std::string user_file() const { return host.read("SFUSERS.DAT").value_or(""); }
  std::string journal() const { return host.read("VORDALE.UND").value_or(""); }
  // The journal with the checks at its lines' ends left out, to compare its text.
  std::string plain_journal() const { return without_checks(journal()); }
  // Edits the user file through put, outside any run or undo, as the board would between the two.
  // The new bytes must be one whole record, or the records behind it would shift.
  void set_record(int64_t number, const std::string& bytes) {
    std::string file = user_file();
    file.replace(static_cast<size_t>(number - 1) * kRecord, kRecord, bytes);
    host.put("SFUSERS.DAT", file);
  }
  std::string record(int64_t number) const {
    return user_file().substr(static_cast<size_t>(number - 1) * kRecord, kRecord);
  }
  // Calls the undo made that change a file.
  int writes() const {
    // The sum includes the run's own writes, so it has meaning only as a difference: a test takes
    // it before the undo and expects the same number after.
    return host.count(Call::kUserWrite) + host.count(Call::kReplaceFile) +
           host.count(Call::kNewWrite) + host.count(Call::kUserCut);
  }
};

// Kept apart from the title, because the waiting line or a DRY RUN line can come between the two.
const std::string kFound = " SFUSERS.DAT File Found!\r\n";
const std::string kTitle =
    "       >=*=<   UNDOING VORDALE 20 30 15 5 OF 2026-12-22 03:00:00   >=*=<\r\n\r\n";
// Newest first: records 5, 4, 2, 1. Record 3 was at another level and has no line. The lines are
// centred, so FIRST, one letter shorter than FOURTH, has one space more in front.
const std::string kAllBack =
    "                          FOURTH is back at level 20\r\n"
    "                           THIRD is back at level 20\r\n"
    "                          SECOND is back at level 20\r\n"
    "                           FIRST is back at level 20\r\n";
const std::string kBulletinStays =
    " VORDALE.BBS STILL SHOWS THE RUN THAT WAS UNDONE.\r\n";

TEST(Undo, TakesTheRunBackByteForByteAndMarksTheJournal) {
  Board board;
  ASSERT_NE(board.before, board.after);
  const std::string run_journal = board.plain_journal();
  // Five head lines, then one line for each record that moved, in rising order. Record 3 is
  // missing because its level is 10. The size counts the piece at the end of the file: 5 * 315 +
  // 17 = 1592.
  EXPECT_EQ(
      "VORDALE UNDO JOURNAL, FORMAT 2\r\n"
      "RUN 2026-12-22 03:00:00\r\n"
      "NUMBERS 20 30 15 5\r\n"
      "USER FILE /board/SFUSERS.DAT\r\n"
      "USER FILE SIZE 1592\r\n"
      "RECORD 1 \"FIRST\" LEVEL 20 TO 30\r\n"
      "RECORD 2 \"SECOND\" LEVEL 20 TO 15\r\n"
      "RECORD 4 \"THIRD\" LEVEL 20 TO 15\r\n"
      "RECORD 5 \"FOURTH\" LEVEL 20 TO 30\r\n"
      "RUN ENDED\r\n",
      run_journal);

  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  EXPECT_EQ(kFound + kTitle + kAllBack +
                "\r\n"
                " PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n" +
                kBulletinStays,
            u.out);
  EXPECT_EQ("", u.err);
  EXPECT_EQ(board.before, board.user_file());
  EXPECT_EQ(board.bulletin, board.host.read("VORDALE.BBS").value_or(""));
  // The undo adds its lines after the run's and leaves those as they were. The marks stand in the
  // order of the work, from record 5 down to 1, between a line that opens the undo and one that
  // closes it.
  EXPECT_EQ(run_journal +
                "UNDO 2026-12-23 09:30:00\r\n"
                "PUT BACK 5\r\n"
                "PUT BACK 4\r\n"
                "PUT BACK 2\r\n"
                "PUT BACK 1\r\n"
                "UNDONE 2026-12-23 09:30:00\r\n",
            board.plain_journal());
  // Only the four levels were written, two bytes each, and the lock was taken first.
  std::vector<std::string> level_writes;
  // Goes through the whole log, the constructor's run included, so four level writes of the run
  // and four of the undo are expected.
  for (const LoggedCall& call : board.host.log()) {
    if (call.call == Call::kUserWrite && call.path == "SFUSERS.DAT") {
      level_writes.push_back(describe(call));
    }
  }
  ASSERT_EQ(8u, level_writes.size()) << board.host.log_text();  // the run's and ours
  // The last try for the lock must come before the journal is first opened for the undo. Otherwise
  // another run could still be changing the journal and the levels while the undo works from them.
  EXPECT_LT(board.host.last(Call::kLockTry),
            board.host.first(Call::kOpenUserFile, "VORDALE.UND"));
  // The undo's first line, then the levels, the user file to the disk, then their
  // marks (with the line that says the run is undone) in one write, flushed.
  const std::vector<LoggedCall>& log = board.host.log();
  std::vector<std::string> order;
  // Starts at the undo's open of the journal, which leaves the run's writes out of the list.
  for (size_t k =
           static_cast<size_t>(board.host.first(Call::kOpenUserFile, "VORDALE.UND"));
       k < log.size(); ++k) {
    if (log[k].call == Call::kUserWrite || log[k].call == Call::kUserSync) {
      order.push_back(std::string(call_name(log[k].call)) + " " + log[k].path);
    }
  }
  // The opening line is flushed before the first level is touched. The four levels are flushed
  // before the two journal writes that follow, each with a flush of its own. If a mark reached the
  // disk ahead of its level, a power loss could leave a record marked as put back that still has
  // the run's level, and the next undo would pass it over.
  const std::vector<std::string> expected = {
      "write VORDALE.UND", "sync VORDALE.UND",  "write SFUSERS.DAT", "write SFUSERS.DAT",
      "write SFUSERS.DAT", "write SFUSERS.DAT", "sync SFUSERS.DAT",  "write VORDALE.UND",
      "sync VORDALE.UND",  "write VORDALE.UND", "sync VORDALE.UND"};
  EXPECT_EQ(expected, order);
  EXPECT_TRUE(parse_journal(board.journal()).journal);
}

TEST(Undo, EachRecordTheBoardChangedSinceIsLeftAndNamed) {
  struct Case {
    const char* what;
    int64_t record;
    std::function<std::string()> change;  // the record's bytes after the change
    std::string line;                     // the undo's line for it
    bool put_back;                        // whether its old level comes back
  };
  // The level decides the first case, 40 where the run left 15. In the next two the level is still
  // 15 and the name decides, compared with its case: Third is not THIRD. In the last one name and
  // level 30 both fit, so the changed counts do not matter.
  const std::vector<Case> cases = {
      {"the sysop set the level again", 2,
       [] { return record_of("SECOND | 40 | 2 | 15\n", 2); },
       "             SECOND (RECORD 2) was changed since: left at level 40\r\n", false},
      {"another user in the slot, at the run's level", 4,
       [] { return record_of("NEWBIE | 15 | 0 | 0\n", 4); },
       "             THIRD (RECORD 4) was changed since: left at level 15\r\n", false},
      {"the same name, another case", 4,
       [] { return record_of("Third | 15 | 0 | 7\n", 4); },
       "             THIRD (RECORD 4) was changed since: left at level 15\r\n", false},
      {"only the counts changed", 1, [] { return record_of("FIRST | 30 | 99 | 1\n", 1); },
       "                           FIRST is back at level 20\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    const std::string changed = c.change();
    board.set_record(c.record, changed);
    const Board::Undone u = board.undo();
    EXPECT_EQ(ExitStatus::kCompleted, u.status);
    EXPECT_NE(std::string::npos, u.out.find(c.line)) << u.out;
    // The two totals share the journal's four records: 4 and 0 when the level comes back, 3 and 1
    // when the record is left.
    EXPECT_NE(
        std::string::npos,
        u.out.find(c.put_back ? " PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n"
                              : " PUT BACK: 3. LEFT AS THE BOARD CHANGED THEM: 1.\r\n"))
        << u.out;
    // Compares the five whole records. For the changed one the expected bytes are the board's, not
    // the original's, so counts written since the run have to survive the undo.
    for (int64_t n = 1; n <= 5; ++n) {
      std::string expected =
          board.before.substr(static_cast<size_t>(n - 1) * kRecord, kRecord);
      if (n == c.record) {
        expected = changed;
        if (c.put_back) {
          // Level 20 in two bytes, the low one first. With nothing else set here, the undo may
          // change these two bytes and no more.
          expected[kLevelOffset] = 20;
          expected[kLevelOffset + 1] = 0;
        }
      }
      EXPECT_EQ(expected, board.record(n)) << "record " << n;
    }
    // A record left to the board does not keep the journal open: the run counts as undone, and a
    // later undo will not try that record again.
    EXPECT_TRUE(board.plain_journal().ends_with("UNDONE 2026-12-23 09:30:00\r\n"));
  }
}

TEST(Undo, ARecordCutOffTheFileIsLeftAndNothingIsWrittenPastTheEnd) {
  Board board;
  // Leaves 4 * 315 + 100 = 1360 bytes. Record 5 starts at 1260, so 100 bytes of it remain, too few
  // to be a record.
  board.host.put("SFUSERS.DAT", board.after.substr(0, 4 * kRecord + 100));
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  EXPECT_EQ(kFound + kTitle +
                "              FOURTH (RECORD 5) is no longer in SFUSERS.DAT: left\r\n"
                "                           THIRD is back at level 20\r\n"
                "                          SECOND is back at level 20\r\n"
                "                           FIRST is back at level 20\r\n"
                "\r\n"
                " PUT BACK: 3. LEFT AS THE BOARD CHANGED THEM: 1.\r\n" +
                kBulletinStays,
            u.out);
  // The expected length is 1360 bytes as well, so a write to record 5 that made the file grow
  // would show here.
  EXPECT_EQ(board.before.substr(0, 4 * kRecord + 100), board.user_file());
}

TEST(Undo, ASecondUndoFindsNothingAndWritesNothing) {
  Board board;
  ASSERT_EQ(ExitStatus::kCompleted, board.undo().status);
  const std::string journal = board.plain_journal();
  // Taken after the first undo, whose writes are then part of the base. The second undo must add
  // none.
  const int writes = board.writes();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kNothingToUndo, u.status);
  EXPECT_EQ(
      kFound + " NOTHING TO UNDO: THE RUN OF 2026-12-22 03:00:00 WAS UNDONE ALREADY!\r\n",
      u.out);
  EXPECT_EQ(writes, board.writes());
  EXPECT_EQ(journal, board.plain_journal());
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, WithoutAJournalThereIsNothingToUndo) {
  Board board;
  // The board still has the run's levels, but without the journal nothing tells which records
  // moved or from where. The undo therefore leaves the file alone and names the missing path on
  // standard error.
  board.host.remove("VORDALE.UND");
  const int writes = board.writes();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kNothingToUndo, u.status);
  EXPECT_EQ(kFound + " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!\r\n", u.out);
  EXPECT_NE(std::string::npos, u.err.find("vordale: /board/VORDALE.UND: ")) << u.err;
  EXPECT_EQ(writes, board.writes());
  EXPECT_EQ(board.after, board.user_file());
}

TEST(Undo, ThePreviewWritesNothingAndTheRealUndoStillWorks) {
  Board board;
  const std::string journal = board.plain_journal();
  const int writes = board.writes();
  // Counted so the check below can show that the preview does not even try for the lock: it writes
  // nothing and need not wait for a run.
  const int locks = board.host.count(Call::kLockTry);
  const Board::Undone preview = board.undo(UndoMode::kPreview);
  EXPECT_EQ(ExitStatus::kCompleted, preview.status);
  // The DRY RUN lines stand around and between the normal ones. The lines about the records and
  // the totals are the same constants that the real undo is compared with below.
  EXPECT_EQ(
      " DRY RUN: NOTHING WILL BE WRITTEN.\r\n" + kFound +
          " DRY RUN: the user file is /board/SFUSERS.DAT\r\n" + kTitle +
          " DRY RUN: a real undo would take back the run of 2026-12-22 03:00:00 "
          "(VORDALE\r\n"
          " DRY RUN: 20 30 15 5), kept in VORDALE.UND.\r\n" +
          kAllBack +
          "\r\n"
          " PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n" +
          kBulletinStays +
          " DRY RUN: a real undo would write the 4 levels put back above and mark\r\n"
          " DRY RUN: VORDALE.UND undone.\r\n",
      preview.out);
  EXPECT_EQ(writes, board.writes());
  EXPECT_EQ(locks, board.host.count(Call::kLockTry));
  EXPECT_EQ(journal, board.plain_journal());
  EXPECT_EQ(board.after, board.user_file());

  const Board::Undone real = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, real.status);
  // The same lines as the preview's, without the DRY RUN ones.
  EXPECT_EQ(kFound + kTitle + kAllBack + "\r\n" +
                " PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n" + kBulletinStays,
            real.out);
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, ThePreviewOfAnUnwritableUserFileEndsWithStatusFour) {
  Board board;
  board.host.make_read_only("SFUSERS.DAT");
  const Board::Undone preview = board.undo(UndoMode::kPreview);
  EXPECT_EQ(ExitStatus::kUserFileNotWritable, preview.status);
  // The preview needs just to read, so it still lists the four records and then says where the
  // real undo would stop. Its status is already the one the real undo ends with.
  EXPECT_TRUE(preview.out.ends_with(
      " DRY RUN: SFUSERS.DAT cannot be written: a real undo would stop at its open,\r\n"
      " DRY RUN: with \"ERROR OPENING FILE!!!\" and status 4.\r\n"))
      << preview.out;
  EXPECT_NE(std::string::npos, preview.out.find(kAllBack));
  const Board::Undone real = board.undo();
  EXPECT_EQ(ExitStatus::kUserFileNotWritable, real.status);
  // The real undo stops at the open, before the title. The message has no line end, so nothing may
  // follow it in the output.
  EXPECT_EQ(kFound + "ERROR OPENING FILE!!!", real.out);
  EXPECT_EQ(board.after, board.user_file());
}

TEST(Undo, ADamagedJournalIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    int64_t line;
  };
  const std::vector<Case> cases = {
      {"a line mangled",
       [](const std::string& j) {
         std::string d = j;
         d.replace(d.find("RECORD 2 \"SECOND\""), 8, "RECORD x");
         return d;
       },
       7},
      {"not a journal at all",
       [](const std::string&) { return std::string("hello\r\n"); }, 1},
      {"empty", [](const std::string&) { return std::string(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    const std::string damaged = c.damage(board.plain_journal());
    // The damage is done to the text without checks, and rechecked is applied before the journal
    // goes back to the host. That way the undo meets the mangled text itself, not just a check
    // that no longer fits its line.
    board.host.put("VORDALE.UND", rechecked(damaged));
    const int writes = board.writes();
    const Board::Undone u = board.undo();
    EXPECT_EQ(ExitStatus::kCompletedWithFailures, u.status);
    EXPECT_EQ(kFound + " ERROR: VORDALE.UND IS DAMAGED AT LINE " +
                  std::to_string(c.line) + ": NOTHING WAS CHANGED!\r\n",
              u.out);
    EXPECT_EQ(
        "vordale: /board/VORDALE.UND: damaged at line " + std::to_string(c.line) + "\n",
        u.err);
    EXPECT_EQ(writes, board.writes());
    EXPECT_EQ(damaged, board.plain_journal());
    EXPECT_EQ(board.after, board.user_file());
  }
}

TEST(Undo, ACutLastLineOfAKilledRunIsPassedOver) {
  Board board;
  // The run was killed while it wrote record 5's line: that level was never written.
  std::string journal = board.plain_journal();
  // Ends the journal inside the name, with no closing quote and no line end. The run writes a
  // record's line before its level, so half a line means that the level of record 5 had not been
  // written.
  journal = journal.substr(0, journal.find("RECORD 5")) + "RECORD 5 \"FOU";
  board.host.put("VORDALE.UND", rechecked(journal));
  std::string file = board.after;
  // The run had put 30 here. Setting the low byte to 20 is enough, because the high byte is 0 for
  // both levels.
  file[4 * kRecord + kLevelOffset] = 20;  // record 5 as it was
  board.host.put("SFUSERS.DAT", file);
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  EXPECT_EQ(std::string::npos, u.out.find("FOURTH")) << u.out;
  EXPECT_EQ(board.before, board.user_file());
  // The cut piece is not carried into the marked journal.
  EXPECT_EQ(journal.substr(0, journal.find("RECORD 5")) +
                "UNDO 2026-12-23 09:30:00\r\nPUT BACK 4\r\nPUT BACK 2\r\nPUT BACK 1\r\n"
                "UNDONE 2026-12-23 09:30:00\r\n",
            board.plain_journal());
}

TEST(Undo, AJournalOfAnotherUserFileIsRefused) {
  Board board;
  std::string journal = board.plain_journal();
  // Both paths are 18 characters long. The names and levels still fit this board, so the path
  // alone makes the undo refuse.
  journal.replace(journal.find("/board/SFUSERS.DAT"), 18, "/other/SFUSERS.DAT");
  board.host.put("VORDALE.UND", rechecked(journal));
  const int writes = board.writes();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kNoUserFile, u.status);
  EXPECT_EQ(
      kFound + " ERROR: VORDALE.UND IS FOR ANOTHER SFUSERS.DAT: NOTHING WAS CHANGED!\r\n",
      u.out);
  EXPECT_EQ(
      "vordale: /board/VORDALE.UND: the journal of /other/SFUSERS.DAT, not of "
      "/board/SFUSERS.DAT\n",
      u.err);
  EXPECT_EQ(writes, board.writes());
  EXPECT_EQ(board.after, board.user_file());
}

TEST(Undo, AnInterruptedUndoLeavesTheRestForTheNext) {
  Board board;
  // The interrupt comes during record 4's write (the run made 4 writes before).
  board.host.on(Call::kUserWrite, 7, Fault::interrupt());  // the undo's first line too
  const Board::Undone first = board.undo();
  EXPECT_EQ(ExitStatus::kInterrupted, first.status);
  // The write in progress is finished and reported before the undo stops, so record 4 counts as
  // put back. The stop line names it as the last one done, and records 2 and 1 are left.
  EXPECT_EQ(kFound + kTitle +
                "                          FOURTH is back at level 20\r\n"
                "                           THIRD is back at level 20\r\n"
                " INTERRUPTED AFTER RECORD 4: THE REST WAS NOT PUT BACK!\r\n"
                "\r\n"
                " PUT BACK: 2. LEFT AS THE BOARD CHANGED THEM: 0.\r\n"
                " VORDALE --UNDO AGAIN PUTS BACK THE REST.\r\n" +
                kBulletinStays,
            first.out);
  // Every record is old or new, and the journal knows which.
  EXPECT_EQ(board.before.substr(3 * kRecord), board.user_file().substr(3 * kRecord));
  EXPECT_EQ(board.after.substr(0, 3 * kRecord), board.user_file().substr(0, 3 * kRecord));
  // The interrupted undo still writes the marks for what it put back, but no closing line, so the
  // journal stays open.
  EXPECT_TRUE(board.plain_journal().ends_with("PUT BACK 5\r\nPUT BACK 4\r\n"))
      << board.plain_journal();

  // The interrupt stays asked for in this host, so the next undo runs on a copy of
  // the board as the first one left it.
  const MemoryHost& host = board.host;
  Board::Undone second;
  {
    MemoryHost again;
    again.put("VORDALE.CFG", *host.read("VORDALE.CFG"));
    again.put("SFUSERS.DAT", board.user_file());
    again.put("VORDALE.UND", board.journal());
    // One minute later, so the second undo's lines can be told from the first one's in the
    // journal.
    again.set_local_time("2026-12-23 09:31:00");
    Host h = again.host();
    second.status = run_undo(UndoMode::kReal, h);
    second.out = again.out();
    EXPECT_EQ(board.before, *again.read("SFUSERS.DAT"));
    // The second undo opens with its own line and marks just records 2 and 1. Records 5 and 4 have
    // their marks from the first undo and are not written again.
    EXPECT_TRUE(without_checks(*again.read("VORDALE.UND"))
                    .ends_with("UNDO 2026-12-23 09:31:00\r\nPUT BACK 2\r\nPUT BACK 1\r\n"
                               "UNDONE 2026-12-23 09:31:00\r\n"));
  }
  EXPECT_EQ(ExitStatus::kCompleted, second.status);
  // The two records of the earlier undo have a total of their own and no lines. 2 and 2 make up
  // the four records of the journal.
  EXPECT_EQ(kFound + kTitle +
                "                          SECOND is back at level 20\r\n"
                "                           FIRST is back at level 20\r\n"
                "\r\n"
                " PUT BACK BY AN EARLIER UNDO: 2.\r\n"
                " PUT BACK: 2. LEFT AS THE BOARD CHANGED THEM: 0.\r\n" +
                kBulletinStays,
            second.out);
}

TEST(Undo, AFailedLevelWriteLeavesThatRecordForTheNextUndo) {
  Board board;
  board.host.when(
      Call::kUserWrite,
      [](const LoggedCall& c) { return c.offset == 3 * 315 + 114; },  // record 4
      Fault::fail("Input/output error"));
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, u.status);
  // One failed write does not stop the undo: records 2 and 1 are still put back. The failed record
  // is counted on a line of its own, apart from those the board changed, because it can be tried
  // again.
  EXPECT_EQ(kFound + kTitle +
                "                          FOURTH is back at level 20\r\n"
                " ERROR: LEVEL OF THIRD (RECORD 4) COULD NOT BE WRITTEN!\r\n"
                "                          SECOND is back at level 20\r\n"
                "                           FIRST is back at level 20\r\n"
                "\r\n"
                " PUT BACK: 3. LEFT AS THE BOARD CHANGED THEM: 0.\r\n"
                " NOT PUT BACK FOR AN ERROR: 1.\r\n"
                " VORDALE --UNDO AGAIN PUTS BACK THE REST.\r\n" +
                kBulletinStays,
            u.out);
  EXPECT_EQ("vordale: /board/SFUSERS.DAT: Input/output error\n", u.err);
  EXPECT_EQ(board.after.substr(3 * kRecord, kRecord), board.record(4));
  const JournalRead read = parse_journal(board.journal());
  ASSERT_TRUE(read.journal);
  EXPECT_FALSE(read.journal->undone_at);
  // The flags follow the journal's lines, not the record numbers. The lines are for records 1, 2,
  // 4 and 5, so the third flag is record 4's. With it false and no closing time, the next undo
  // takes up that record.
  EXPECT_EQ((std::vector<bool>{true, true, false, true}), read.journal->put_back);
}

TEST(Undo, AJournalThatCannotBeWrittenChangesNothing) {
  Board board;
  // Fails the opening line, which comes before the first level write. The undo has to stop there:
  // levels put back without a journal that can take their marks would leave no account of how far
  // it came.
  board.host.when(
      Call::kUserWrite, [](const LoggedCall& c) { return c.path == "VORDALE.UND"; },
      Fault::fail("No space left on device"));
  const std::string journal = board.plain_journal();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, u.status);
  EXPECT_EQ(kFound + kTitle +
                " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\r\n",
            u.out);
  EXPECT_EQ("vordale: /board/VORDALE.UND: No space left on device\n", u.err);
  EXPECT_EQ(board.after, board.user_file());
  EXPECT_EQ(journal, board.plain_journal());
}

TEST(Undo, AMarkThatCannotBeWrittenIsCutBackAndTheNextUndoFinishes) {
  Board board;
  // The undo's first journal write is its UNDO line; the second, the group's marks,
  // puts a piece on the disk and fails.
  int journal_writes = 0;
  board.host.when(
      Call::kUserWrite,
      [&journal_writes](const LoggedCall& c) {
        // The path is tested first, so the counter goes up for journal writes alone and level
        // writes do not shift it. It equals 2 just once, so the later undo in this test can write
        // its marks.
        return c.path == "VORDALE.UND" && ++journal_writes == 2;
      },
      Fault::come_back_short());
  const std::string journal = board.journal();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, u.status);
  // Record 1 is the last of the group, and all four levels were written before the marks failed.
  // That is why the message names record 1 although the user file is already whole.
  EXPECT_NE(std::string::npos,
            u.out.find(" ERROR: VORDALE.UND FAILED AFTER RECORD 1: THE REST WAS NOT PUT "
                       "BACK!\r\n"))
      << u.out;
  EXPECT_EQ(board.before, board.user_file()) << "the levels were written before";
  // No piece of the marks is left: the journal ends in its UNDO line.
  EXPECT_EQ(board.plain_journal(),
            without_checks(journal) + "UNDO 2026-12-23 09:30:00\r\n");
  EXPECT_TRUE(parse_journal(board.journal()).journal);
  // They are back already: the next undo counts them put back and ends the journal.
  const Board::Undone again = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, again.status) << again.out;
  // These four have no marks, so they are not counted as the work of an earlier undo. The undo
  // finds their old level in place, which it takes as put back and not as a change by the board.
  EXPECT_NE(std::string::npos,
            again.out.find(" PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n"));
  EXPECT_TRUE(board.plain_journal().ends_with("UNDONE 2026-12-23 09:30:00\r\n"));
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, WaitsForTheRunThatHoldsTheLock) {
  Board board;
  board.host.hold_lock(3, "process 4242");
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  // The waiting line is printed once, before the title. The undo goes on by itself when the lock
  // is free and then gives the same lines as without the wait.
  EXPECT_EQ(kFound + " WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n" + kTitle +
                kAllBack + "\r\n" +
                " PUT BACK: 4. LEFT AS THE BOARD CHANGED THEM: 0.\r\n" + kBulletinStays,
            u.out);
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, AnInterruptWhileWaitingForTheLockPutsNothingBack) {
  Board board;
  // The lock is held long enough that the interrupt at the second sleep comes first.
  board.host.hold_lock(1000, "");
  board.host.on(Call::kSleep, 2, Fault::interrupt());
  const int writes = board.writes();
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kInterrupted, u.status);
  // There is no title and no total: the undo stops before it has worked on the journal, and
  // neither the journal nor the user file is written.
  EXPECT_EQ(kFound + " WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n" +
                " INTERRUPTED BEFORE THE FIRST RECORD: NOTHING WAS PUT BACK!\r\n",
            u.out);
  EXPECT_EQ(writes, board.writes());
  EXPECT_EQ(board.after, board.user_file());
}

TEST(Undo, GoesOnWithoutALockTheHostCannotGive) {
  Board board;
  board.host.lock_unavailable("No locks available");
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  // A host without locks costs the user a line on standard error and nothing else: the undo still
  // completes and puts the four levels back.
  EXPECT_EQ("vordale: /board/SFUSERS.DAT: no run lock: No locks available\n", u.err);
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, ARecordInHandIsReadAgainAfterAStop) {
  Board board;
  // Ctrl-Z and fg while the undo reads record 4 (its reads: record 5, then 4).
  int reads = 0;
  board.host.when(
      Call::kUserRead,
      [&reads](const LoggedCall& c) { return c.path == "SFUSERS.DAT" && ++reads == 2; },
      Fault::stop_and_continue());
  const Board::Undone u = board.undo();
  EXPECT_EQ(ExitStatus::kCompleted, u.status);
  int record_4_reads = 0;
  // Walks the log from its end. The condition tests k before lowering it, so the unsigned index
  // goes from size - 1 down to 0 without wrapping.
  for (size_t k = board.host.log().size(); k-- > 0;) {
    const LoggedCall& call = board.host.log()[k];
    if (call.call == Call::kOpenInput) {
      break;  // the undo's part of the log ends here
    }
    record_4_reads += call.call == Call::kUserRead && call.path == "SFUSERS.DAT" &&
                              call.offset == 3 * 315
                          ? 1
                          : 0;
  }
  // While the program was stopped the board may have changed the record, so the bytes in hand can
  // be stale. The undo must read it once more before it decides, which makes two reads at offset 3
  // * 315 = 945.
  EXPECT_EQ(2, record_4_reads) << board.host.log_text();
  EXPECT_EQ(board.before, board.user_file());
}

TEST(Undo, ARecordTheBoardChangesAsTheUndoReadsItIsLeft) {
  Board board;
  const int reads = board.host.count(Call::kUserRead);
  // The count so far is the run's reads; two more is the second read of the undo. The board's new
  // record arrives at that moment, when an earlier look at the file would still have shown level
  // 15.
  board.host.on(Call::kUserRead, reads + 2,
                Fault::rewrite_record(4, record_of("THIRD | 99 | 0 | 7\n", 4)));
  const Board::Undone u = board.undo();
  EXPECT_NE(
      std::string::npos,
      u.out.find("             THIRD (RECORD 4) was changed since: left at level 99\r\n"))
      << u.out;
  // Level 99 fits in the low byte. Finding it there shows that the undo did not write 20 over the
  // board's change.
  EXPECT_EQ(99, static_cast<uint8_t>(board.record(4)[kLevelOffset]));
}

TEST(Undo, RunsThatWriteNoLevelLeaveTheJournalAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // In the last case FIRST and FOURTH hold level 30 after the first run. Each may have 50
  // downloads and has no more than 30, so they would go up to 30, where they are.
  const std::vector<Case> cases = {
      {"a listing", {"20", "20", "20", "5"}},
      {"a preview", {"-n", "20", "30", "15", "5"}},
      {"nobody of the level", {"77", "30", "15", "5"}},
      {"nobody moves", {"30", "30", "15", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    const std::string journal = board.plain_journal();
    // Text alone would not show a journal replaced by an equal one, so the replacements are
    // counted as well.
    const int replaced = board.host.count(Call::kReplaceFile, "VORDALE.UND");
    Host h = board.host.host();
    run(c.args, h);
    EXPECT_EQ(journal, board.plain_journal());
    EXPECT_EQ(replaced, board.host.count(Call::kReplaceFile, "VORDALE.UND"));
  }
}

// Two runs kept: the undo takes the newest back, then the one before it (the one
// that an interrupted undo left half done too), then finds nothing left.
TEST(Undo, TheKeptRunsAreTakenBackNewestFirst) {
  Board board;
  const std::string after_first = board.user_file();
  Host h = board.host.host();
  // After the first run FIRST and FOURTH are at level 30. Both are within the ratio, so this run
  // moves records 1 and 5 to 40 and nobody to 10.
  const std::vector<std::string> second = {"30", "40", "10", "5"};
  ASSERT_EQ(ExitStatus::kCompleted, run(second, h));
  ASSERT_NE(after_first, board.user_file());
  // The first run's journal is kept under this name while VORDALE.UND belongs to the second run.
  ASSERT_TRUE(board.host.exists("VORDALE.U01"));

  // An undo of the second run interrupted after one record.
  board.host.on(Call::kUserWrite, board.host.count(Call::kUserWrite) + 2,
                Fault::interrupt());
  EXPECT_EQ(ExitStatus::kInterrupted, board.undo().status);
  board.host.set_local_time("2026-12-23 09:31:00");
  // The interrupt stays asked for in the first host, so the four files are copied to a new one,
  // with both journals as the half-done undo left them.
  MemoryHost again;
  for (const char* name : {"VORDALE.CFG", "SFUSERS.DAT", "VORDALE.UND", "VORDALE.U01"}) {
    again.put(name, *board.host.read(name));
  }
  Host ah = again.host();
  const auto undo = [&again, &ah](UndoMode mode) {
    const size_t from = again.out().size();
    const ExitStatus status = run_undo(mode, ah, std::nullopt);
    return std::pair(status, again.out().substr(from));
  };
  auto [status, out] = undo(UndoMode::kReal);
  EXPECT_EQ(ExitStatus::kCompleted, status) << out;
  EXPECT_NE(std::string::npos, out.find("UNDOING VORDALE 30 40 10 5")) << out;
  // Undoing the second run ends at the state after the first run, not at the original: record 1
  // goes from 40 back to 30, not to 20.
  EXPECT_EQ(after_first, *again.read("SFUSERS.DAT"));

  std::tie(status, out) = undo(UndoMode::kPreview);
  // With the newest run undone, the next undo turns to the older journal. The preview shows which
  // file it would use without changing it.
  EXPECT_NE(std::string::npos, out.find("kept in VORDALE.U01.")) << out;
  std::tie(status, out) = undo(UndoMode::kReal);
  EXPECT_EQ(ExitStatus::kCompleted, status) << out;
  EXPECT_NE(std::string::npos, out.find("UNDOING VORDALE 20 30 15 5")) << out;
  EXPECT_EQ(board.before, *again.read("SFUSERS.DAT"));
  // Both journals are closed now, so there is nothing to take back.
  std::tie(status, out) = undo(UndoMode::kReal);
  EXPECT_EQ(ExitStatus::kNothingToUndo, status) << out;
}

TEST(Undo, EveryJournalLineReachesTheDiskBeforeItsLevel) {
  MemoryHost host;
  host.put("VORDALE.CFG", "\r\nN\r\nN\r\nN\r\nN\r\n0\r\n");
  host.put("SFUSERS.DAT", users_file(kUsers));
  Host h = host.host();
  const std::vector<std::string> args = {"20", "30", "15", "5"};
  ASSERT_EQ(ExitStatus::kCompleted, run(args, h));
  // The head is put in place before the first level write, each line is written
  // and flushed before its level (a block's lines at once, where the build groups
  // them), and at the end the journal reaches the disk before the user file (this
  // board writes no bulletin).
  std::vector<std::string> order;
  // Keeps the calls that write, place or flush a file and drops reads, opens and lock tries, so
  // what is compared is the order in which bytes can reach the disk.
  for (const LoggedCall& call : host.log()) {
    if (call.call == Call::kPutInPlace || call.call == Call::kNewWrite ||
        call.call == Call::kNewSync || call.call == Call::kUserWrite ||
        call.call == Call::kUserSync) {
      order.push_back(std::string(call_name(call.call)) + " " + call.path);
    }
  }
  std::vector<std::string> expected = {"new_write VORDALE.UND",
                                       "put_in_place VORDALE.UND"};
  const std::vector<std::string> line = {"new_write VORDALE.UND", "new_sync VORDALE.UND"};
  // Either way a level's line is flushed before the level is written. In the other order a power
  // loss could leave a new level that no journal line names, and no undo could take it back.
  // Grouped, one write and flush cover four levels; ungrouped, there are four of each.
  if (budget::kJournalGroups) {
    // The block's lines in one write and one flush, then its four levels.
    expected.insert(expected.end(), line.begin(), line.end());
    expected.insert(expected.end(), 4, "write SFUSERS.DAT");
  } else {
    for (int level = 0; level < 4; ++level) {
      expected.insert(expected.end(), line.begin(), line.end());
      expected.push_back("write SFUSERS.DAT");
    }
  }
  // The last journal write is flushed before the user file is. With the calls above that makes 11
  // in a grouped build and 17 in the other.
  expected.insert(expected.end(), line.begin(), line.end());
  expected.push_back("sync SFUSERS.DAT");
  EXPECT_EQ(expected, order) << host.log_text();
}

namespace crash {

// A disk as a crash leaves it: what the recorded calls wrote, with each file's
// writes since its last flush kept or dropped.
struct Op {
  // When set, the operation brings the file to the length in offset and bytes stays empty.
  // Otherwise bytes are written at offset.
  bool cut = false;
  int64_t offset = 0;
  std::string bytes;
};
struct DiskFile {
  // What is on the disk for certain. The pending operations came after the last flush, in the
  // order they were made, and a crash may lose some of them.
  std::string durable;
  std::vector<Op> pending;
};

void apply_op(std::string& bytes, const Op& op) {
  if (op.cut) {
    bytes.resize(static_cast<size_t>(op.offset), '\0');
    return;
  }
  // When an earlier write was dropped, a later one can start past the end of the file. The gap is
  // filled with zeros: 4 bytes at offset 10 of a 6-byte file make it 14 long, with zeros in 6 to
  // 9.
  const size_t end = static_cast<size_t>(op.offset) + op.bytes.size();
  if (bytes.size() < end) {
    bytes.resize(end, '\0');
  }
  bytes.replace(static_cast<size_t>(op.offset), op.bytes.size(), op.bytes);
}

// Every disk state the first `steps` events can leave: the pending writes of all
// files kept or dropped in every combination (or, past ten of them, all, none and
// each one alone dropped).
std::vector<std::map<std::string, std::string>> states(
    const std::map<std::string, std::pair<uint64_t, std::string>>& start,
    const std::vector<DiskEvent>& events, size_t steps) {
  // Contents belong to a node and names point to nodes, so a move takes a file's pending writes
  // along under its new name.
  std::map<uint64_t, DiskFile> files;
  std::map<std::string, uint64_t> names;
  for (const auto& [name, file] : start) {
    files[file.first].durable = file.second;
    names[name] = file.first;
  }
  for (size_t k = 0; k < steps; ++k) {
    const DiskEvent& e = events[k];
    switch (e.kind) {
      case DiskEvent::Kind::kWrite:
        files[e.node].pending.push_back({false, e.offset, e.bytes});
        break;
      case DiskEvent::Kind::kCut:
        files[e.node].pending.push_back({true, e.offset, {}});
        break;
      case DiskEvent::Kind::kSync:
        // A flush settles the writes of its own file alone; those of other files stay open to
        // loss.
        for (const Op& op : files[e.node].pending) {
          apply_op(files[e.node].durable, op);
        }
        files[e.node].pending.clear();
        break;
      case DiskEvent::Kind::kPlace:
        // A file put in place counts as durable at once, contents and name together, with nothing
        // pending.
        files[e.node] = DiskFile{e.bytes, {}};
        names[e.path] = e.node;
        break;
      case DiskEvent::Kind::kMove:
        // A move takes effect at once in this model. The node that had the target name loses it
        // and no longer shows in the states built below.
        names[e.to] = names[e.path];
        names.erase(e.path);
        break;
    }
  }
  // One flat list over all the files, so writes to the journal and to the user file are lost
  // independently of each other. The order within each file is kept.
  std::vector<std::pair<uint64_t, size_t>> pending;
  for (const auto& [id, file] : files) {
    for (size_t i = 0; i < file.pending.size(); ++i) {
      pending.emplace_back(id, i);
    }
  }
  std::vector<std::vector<bool>> choices;
  if (pending.size() <= 10) {
    // Each bit stands for one pending write. With three of them there are 8 masks, and mask 5
    // keeps the first and the third. With none there is one mask, 0, and so one state.
    for (uint32_t mask = 0; mask < (1u << pending.size()); ++mask) {
      std::vector<bool> keep(pending.size());
      for (size_t i = 0; i < pending.size(); ++i) {
        keep[i] = (mask >> i & 1) != 0;
      }
      choices.push_back(keep);
    }
  } else {
    // Ten writes give 1024 combinations, and each further one would double that. From eleven on
    // the number of states is the number of writes plus 2, so 13 for eleven.
    choices.push_back(std::vector<bool>(pending.size(), true));
    choices.push_back(std::vector<bool>(pending.size(), false));
    for (size_t i = 0; i < pending.size(); ++i) {
      std::vector<bool> keep(pending.size(), true);
      keep[i] = false;
      choices.push_back(keep);
    }
  }
  std::vector<std::map<std::string, std::string>> out;
  for (const std::vector<bool>& keep : choices) {
    std::map<uint64_t, std::string> bytes;
    // Each choice starts again from the durable bytes, so the files themselves stay as they were
    // for the next one.
    for (const auto& [id, file] : files) {
      bytes[id] = file.durable;
    }
    // Kept writes are applied in the order they were made, so where two overlap the later one
    // wins.
    for (size_t i = 0; i < pending.size(); ++i) {
      if (keep[i]) {
        apply_op(bytes[pending[i].first],
                 files[pending[i].first].pending[pending[i].second]);
      }
    }
    std::map<std::string, std::string> state;
    // Goes by name, so a node that lost its name to a move is left out.
    for (const auto& [name, id] : names) {
      state[name] = bytes[id];
    }
    out.push_back(std::move(state));
  }
  return out;
}

const char kConfig[] = "\r\nN\r\nN\r\nN\r\nN\r\n0\r\n";

// `vordale --undo`, again as long as it asks, on a board that holds `files`; the
// user file it leaves.
std::string undo_until_done(const std::map<std::string, std::string>& files) {
  MemoryHost host;
  for (const auto& [name, bytes] : files) {
    host.put(name, bytes);
  }
  // The bound ends the loop if the undo keeps asking for another go. The file is then compared as
  // it stands, and a wrong one is reported by the caller.
  for (int tries = 0; tries < 30; ++tries) {
    const size_t from = host.out().size();
    Host h = host.host();
    const ExitStatus status = run_undo(UndoMode::kReal, h, std::nullopt);
    const std::string out = host.out().substr(from);
    // A completed undo ends the loop only from the second try on, so one that completes at first
    // is followed by another. The user file must come through that one unchanged as well.
    if (status == ExitStatus::kNothingToUndo ||
        (status == ExitStatus::kCompleted && out.find("AGAIN") == std::string::npos &&
         tries > 0)) {
      break;
    }
  }
  // A missing user file gives an empty string, which differs from the original and so counts as a
  // failure.
  return host.read("SFUSERS.DAT").value_or("");
}

// Keeps each file's node id beside its bytes. The recorded events name files by node, so states
// can match them only with a snapshot of the same host.
std::map<std::string, std::pair<uint64_t, std::string>> snapshot(const MemoryHost& host) {
  std::map<std::string, std::pair<uint64_t, std::string>> files;
  for (const auto& [name, id] : host.regular_files()) {
    files[name] = {id, *host.read(name)};
  }
  return files;
}

}  // namespace crash

// A power loss anywhere in a run, or in its undo: every disk state the recorded
// writes and flushes can leave, each followed by `--undo` as often as it asks,
// gives back the user file as it was before the run, byte for byte.
TEST(Undo, EveryCrashStateOfARunOrAnUndoIsTakenBackWhole) {
  MemoryHost host;
  host.put("VORDALE.CFG", crash::kConfig);
  const std::string before = users_file(kUsers);
  host.put("SFUSERS.DAT", before);
  const auto start = crash::snapshot(host);
  // Starts after the files are in place and the snapshot is taken, so the events hold the run's
  // own work and apply to that snapshot.
  host.record_disk();
  Host h = host.host();
  const std::vector<std::string> args = {"20", "30", "15", "5"};
  ASSERT_EQ(ExitStatus::kCompleted, run(args, h));
  const std::vector<DiskEvent> run_events = host.disk_events();
  int run_states = 0;
  int failed = 0;
  // Goes from 0, a crash before the first event, up to and including the number of events, a crash
  // after the last one, when writes not yet flushed can still be lost.
  for (size_t steps = 0; steps <= run_events.size(); ++steps) {
    for (const auto& state : crash::states(start, run_events, steps)) {
      ++run_states;
      // A state that holds none of the run's levels must come back unchanged too: the undo may
      // then find no journal, or one whose lines were never followed by a level.
      if (crash::undo_until_done(state) != before) {
        ++failed;
        ADD_FAILURE() << "run crash after " << steps << " of " << run_events.size()
                      << " events";
      }
    }
  }

  // The undo of the whole run, recorded on a board of its own.
  MemoryHost undo_host;
  // The files go to a new host and get nodes there, so the undo needs a snapshot of its own and
  // cannot use the run's.
  for (const auto& [name, file] : crash::snapshot(host)) {
    undo_host.put(name, file.second);
  }
  const auto undo_start = crash::snapshot(undo_host);
  undo_host.record_disk();
  Host uh = undo_host.host();
  ASSERT_EQ(ExitStatus::kCompleted, run_undo(UndoMode::kReal, uh, std::nullopt));
  // The undo without a crash has to work first; otherwise its events would describe the wrong end
  // state.
  ASSERT_EQ(before, *undo_host.read("SFUSERS.DAT"));
  const std::vector<DiskEvent> undo_events = undo_host.disk_events();
  int undo_states = 0;
  for (size_t steps = 0; steps <= undo_events.size(); ++steps) {
    for (const auto& state : crash::states(undo_start, undo_events, steps)) {
      ++undo_states;
      // After a crash inside an undo some levels may be back without their marks. The next undo
      // has to take those as done and put back the rest.
      if (crash::undo_until_done(state) != before) {
        ++failed;
        ADD_FAILURE() << "undo crash after " << steps << " of " << undo_events.size()
                      << " events";
      }
    }
  }
  EXPECT_EQ(0, failed);
  // The counts go into the test report, where a sudden drop would show that fewer crash states are
  // being tried although the test still passes.
  RecordProperty("run_crash_states", run_states);
  RecordProperty("undo_crash_states", undo_states);
  std::printf("crash states: %d of a run, %d of an undo, %d failed\n", run_states,
              undo_states, failed);
}
}  // namespace
}  // namespace vordale::testing
