// The run on a live board, through the in-memory host: the board rewrites or cuts
// the user file at a chosen call (between a record's re-read and its write, after a
// block read), a level write comes back short, another run holds the lock, the
// sysop interrupts or stops and continues the run, the file is replaced. Every case
// is exact: no process, no timing.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "claimed_changes.h"
#include "gtest/gtest.h"
#include "memory_host.h"
#include "run/run.h"
#include "run/undo.h"
#include "tools/mkusers/user_list.h"
#include "undo/journal.h"

namespace vordale::testing {
namespace {

constexpr int64_t kRecord = 315;
constexpr int64_t kLevel = 114;
constexpr int64_t kBlockRecords = 3328;  // a run that writes reads this many a read
const std::string kConfig = "\r\nN\r\nY\r\nN\r\nN\r\n0\r\n";
const std::vector<std::string> kArgs = {"20", "30", "15", "5"};
const std::vector<std::string> kListing = {"20", "20", "20", "5"};
constexpr const char* kOldBulletin = "yesterday's bulletin\r\n";
// A run of kArgs over degrading_board(10) warns as its preview would, on standard
// error.
constexpr const char* kDegradingWarning =
    "vordale: WARNING: 10 of the 10 users judged would be degraded, more than half. Are "
    "the ratio and the levels right?\n";

mkusers::ListedUser user(int64_t n, int16_t level, int32_t uploads, int32_t downloads) {
  return {.name = "USER " + std::to_string(n),
          .level = level,
          .uploads = uploads,
          .downloads = downloads,
          .name_len = {}};
}

// `count` users named "USER n" after their record number; the first `degraded` of
// them at level 20 and over the ratio (1 upload, 9 downloads), so each is written
// down to 15; the rest at level 10, which the runs here never scan.
std::string board_of(int64_t count, int64_t degraded) {
  mkusers::UserList list;
  for (int64_t n = 1; n <= count; ++n) {
    list.users.push_back(user(n, n <= degraded ? 20 : 10, 1, 9));
  }
  return mkusers::build_user_file(list);
}

std::string degrading_board(int64_t count) {
  return board_of(count, count);
}

int16_t level_of(const std::string& file, int64_t record_number) {
  const size_t at = static_cast<size_t>((record_number - 1) * kRecord + kLevel);
  return static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint8_t>(file[at]) | (static_cast<uint8_t>(file[at + 1]) << 8)));
}

// The calls that touch one record: its re-read, and the first try of its level write.
std::function<bool(const LoggedCall&)> reread_of(int64_t record_number) {
  return [record_number](const LoggedCall& c) {
    return c.offset == (record_number - 1) * kRecord && c.bytes == kRecord;
  };
}
std::function<bool(const LoggedCall&)> level_write_of(int64_t record_number) {
  return [record_number](const LoggedCall& c) {
    return c.offset == (record_number - 1) * kRecord + kLevel && c.bytes == 2;
  };
}

// Only the first call `match` accepts.
std::function<bool(const LoggedCall&)> once(
    std::function<bool(const LoggedCall&)> match) {
  return [match = std::move(match), done = false](const LoggedCall& c) mutable {
    if (done || !match(c)) {
      return false;
    }
    done = true;
    return true;
  };
}

// For records 1 to `up_to`: every record whose level changed has its line, with the
// level the file holds, and no line claims a record whose level did not change.
void expect_log_matches_file(const std::string& out, const std::string& before,
                             const std::string& after, int64_t up_to) {
  const std::map<std::string, int> claims = claimed_changes(out);
  for (int64_t n = 1; n <= up_to; ++n) {
    const auto claim = claims.find("USER " + std::to_string(n));
    if (level_of(before, n) != level_of(after, n)) {
      ASSERT_NE(claims.end(), claim) << "record " << n << " changed without a line";
      EXPECT_EQ(level_of(after, n), claim->second) << "record " << n;
    } else {
      ASSERT_EQ(claims.end(), claim) << "record " << n << " is claimed but unchanged";
    }
  }
}

// A board in memory: its configuration, user file and yesterday's bulletin.
struct Board {
  MemoryHost host;
  std::string users;
  explicit Board(std::string user_file) : users(std::move(user_file)) {
    host.put("VORDALE.CFG", kConfig);
    host.put("SFUSERS.DAT", users);
    host.put("VORDALE.BBS", kOldBulletin);
  }
  ExitStatus run(const std::vector<std::string>& args) {
    Host h = host.host();
    return vordale::run(args, h);
  }
  std::string now() const { return host.read("SFUSERS.DAT").value_or(""); }
  std::string bulletin() const { return host.read("VORDALE.BBS").value_or("(none)"); }
};

std::string cut_error(int64_t record_number) {
  return " ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD " +
         std::to_string(record_number) + "!\r\n";
}

// ---- each record is judged as it stands when its level is written

TEST(LiveBoardInMemory, TheReReadBeforeAWriteJudgesTheFreshCopy) {
  struct Case {
    const char* what;
    mkusers::ListedUser fresh;  // record 2 as the board rewrote it
    int16_t level_after;
    int claimed;  // the level its line claims; 0: no line
  };
  const Case cases[] = {
      {"moved to level 40 by the sysop", user(2, 40, 1, 9), 40, 0},
      {"now within the ratio", user(2, 20, 9, 1), 30, 30},
      {"degraded by hand already", user(2, 15, 1, 9), 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(degrading_board(4));
    // After the block read, just before record 2 is read again for its write.
    board.host.when(Call::kUserRead, reread_of(2),
                    Fault::rewrite_record(2, mkusers::encode_record(c.fresh, 2)));
    EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
    const std::string after = board.now();
    EXPECT_EQ(c.level_after, level_of(after, 2));
    const std::map<std::string, int> claims = claimed_changes(board.host.out());
    EXPECT_EQ(c.claimed, claims.contains("USER 2") ? claims.at("USER 2") : 0);
    for (const int64_t n : {1, 3, 4}) {
      EXPECT_EQ(15, level_of(after, n)) << "record " << n;
    }
  }
}

// Ctrl-Z, then fg, between a record's re-read and its write: the board changed the
// record meanwhile, and the run must read it once more before it writes.
TEST(LiveBoardInMemory, AStopAndContinueBetweenReReadAndWriteReadsTheRecordAgain) {
  Board board(degrading_board(4));
  board.host.after(Call::kUserRead, once(reread_of(2)), Fault::stop_and_continue());
  board.host.after(
      Call::kUserRead, once(reread_of(2)),
      Fault::rewrite_record(2, mkusers::encode_record(user(2, 40, 1, 9), 2)));
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
  const std::string after = board.now();
  EXPECT_EQ(40, level_of(after, 2)) << "a stale level overwrote the board's change\n"
                                    << board.host.log_text();
  EXPECT_FALSE(claimed_changes(board.host.out()).contains("USER 2"));
  EXPECT_EQ(3, board.host.count(Call::kUserWrite, "SFUSERS.DAT"))  // records 1, 3, 4
      << board.host.log_text();
  EXPECT_EQ(15, level_of(after, 4));
}

// ---- a cut: nothing is left written at or past the end, and the record named is
// the first one not whole in the file as it stands when the cut is found

TEST(LiveBoardInMemory, ACutStopsTheScanAndNamesTheFirstRecordNotWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int64_t degraded;  // the board: this many users to write, the rest not scanned
    enum When { kAfterFirstBlockRead, kBeforeSecondBlockRead, kBeforeWriteOf3001 } when;
    int64_t cut_to;
    int64_t named;      // BEFORE RECORD N
    int64_t size;       // the file's size after the run
    int64_t unclaimed;  // no line for this record or any after it
  };
  const Case cases[] = {
      {"whole records, found by the re-read", kArgs, 5000, Case::kAfterFirstBlockRead,
       3000 * kRecord, 3001, 3000 * kRecord, 3001},
      {"inside a record, found by the re-read", kArgs, 5000, Case::kAfterFirstBlockRead,
       3000 * kRecord + 100, 3001, 3000 * kRecord + 100, 3001},
      {"after the block read, a listing: no write after it", kListing, 5000,
       Case::kAfterFirstBlockRead, 3000 * kRecord, 3001, 3000 * kRecord, 3001},
      {"after the block read, checking: no write after it", kArgs, 2000,
       Case::kAfterFirstBlockRead, 3000 * kRecord, 3001, 3000 * kRecord, 3001},
      {"in the second block, found by its read", kArgs, 5000,
       Case::kBeforeSecondBlockRead, 4000 * kRecord, 4001, 4000 * kRecord, 4001},
      // The board packs its file in the instant between the re-read of record 3001
      // and its write: the write lands past the new end and is taken back.
      {"between re-read and write, whole records", kArgs, 5000, Case::kBeforeWriteOf3001,
       3000 * kRecord, 3001, 3000 * kRecord, 3001},
      {"between re-read and write, inside the record", kArgs, 5000,
       Case::kBeforeWriteOf3001, 3000 * kRecord + 100, 3001, 3000 * kRecord, 3001},
      {"between re-read and write, far back", kArgs, 5000, Case::kBeforeWriteOf3001,
       2000 * kRecord, 2001, 2000 * kRecord, 3001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(board_of(5000, c.degraded));
    switch (c.when) {
      case Case::kAfterFirstBlockRead:
        board.host.after(Call::kUserRead, 1, Fault::cut_to(c.cut_to));
        break;
      case Case::kBeforeSecondBlockRead:
        board.host.when(
            Call::kUserRead,
            [](const LoggedCall& call) {
              return call.offset == kBlockRecords * kRecord && call.bytes > kRecord;
            },
            Fault::cut_to(c.cut_to));
        break;
      case Case::kBeforeWriteOf3001:
        board.host.when(Call::kUserWrite, level_write_of(3001), Fault::cut_to(c.cut_to));
        break;
    }
    EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(c.args));
    const std::string& out = board.host.out();
    const std::string after = board.now();
    EXPECT_EQ(c.size, static_cast<int64_t>(after.size()))
        << "nothing may stay written at or past the end";
    EXPECT_NE(std::string::npos, out.find(cut_error(c.named)))
        << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_EQ(std::string::npos, out.find("COULD NOT BE WRITTEN"));
    const std::map<std::string, int> claims = claimed_changes(out);
    for (int64_t n = c.unclaimed; n <= 5000; ++n) {
      ASSERT_FALSE(claims.contains("USER " + std::to_string(n))) << "record " << n;
    }
    expect_log_matches_file(
        out, board.users, after,
        std::min(c.named - 1, static_cast<int64_t>(after.size()) / kRecord));
    // The run goes on with the bulletin.
    EXPECT_TRUE(board.bulletin().ends_with("\x05\x10\r\n"));
    if (c.args == kArgs) {
      EXPECT_NE(std::string::npos, board.bulletin().find("USER 1 has been degraded"))
          << "the bulletin names the changes made before the cut";
    }
  }
}

// A listing writes no level and reads the file in blocks of its own: across them
// every user of the level is named once, in file order, on standard output and in
// the bulletin, whatever size the host's reads come in.
TEST(ListingInMemory, NamesEveryUserOnceInFileOrderAcrossItsBlocks) {
  // Two users of three at the level listed, the third at another.
  mkusers::UserList list;
  std::vector<std::string> listed;
  for (int64_t n = 1; n <= 9000; ++n) {
    list.users.push_back(user(n, n % 3 == 0 ? 10 : 20, 1, 9));
    if (n % 3 != 0) {
      listed.push_back("USER " + std::to_string(n));
    }
  }
  const auto names_in = [](const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      end = end == std::string::npos ? text.size() : end;
      const std::string line = text.substr(start, end - start);
      start = end + 2;
      const size_t at = line.find(" is currently at level 20");
      if (at != std::string::npos) {
        const size_t from = line.find_first_not_of(' ');
        names.push_back(line.substr(from, at - from));
      }
    }
    return names;
  };
  for (const size_t piece : {size_t{0}, size_t{1000}, size_t{4096}}) {
    SCOPED_TRACE("reads of at most " + std::to_string(piece) + " bytes");
    Board board(mkusers::build_user_file(list));
    if (piece != 0) {
      board.host.set_read_piece(piece);
    }
    EXPECT_EQ(ExitStatus::kCompleted, board.run(kListing));
    EXPECT_EQ(listed, names_in(board.host.out()));
    EXPECT_EQ(listed, names_in(board.bulletin()));
    EXPECT_EQ(board.users, board.now());
  }
}

// The board packs its file far back in the instant before a level write: the write
// is taken back and the file ends at the board's cut exactly, whether the host shows
// the hole the write left where it begins, from its first whole block on, or not at
// all.
TEST(LiveBoardInMemory, ACutAtARecordsEndIsRestoredExactly) {
  for (const int64_t block : {int64_t{0}, int64_t{4096}, int64_t{-1}}) {
    for (const int64_t records : {int64_t{1000}, int64_t{2999}, int64_t{3000}}) {
      SCOPED_TRACE("holes shown by " + std::to_string(block) + ", cut to " +
                   std::to_string(records) + " records");
      Board board(degrading_board(5000));
      board.host.set_hole_block(block);
      board.host.when(Call::kUserWrite, level_write_of(3001),
                      Fault::cut_to(records * kRecord));
      EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(kArgs));
      const std::string after = board.now();
      EXPECT_EQ(records * kRecord, static_cast<int64_t>(after.size()));
      EXPECT_NE(std::string::npos, board.host.out().find(cut_error(records + 1)));
    }
  }
}

// ---- a level write is completed or undone, never half

TEST(LiveBoardInMemory, AShortLevelWriteIsCompletedOrUndone) {
  // 255 to 256: both bytes change (FF 00 to 00 01), so half a write is neither.
  const std::vector<std::string> args = {"255", "256", "15", "5"};
  struct Case {
    const char* what;
    Fault fault;
    ExitStatus status;
    int16_t level;
    std::string out_line;  // the line about record 2
    std::string err;
  };
  const Case cases[] = {
      {"one byte taken, then the other", Fault::take_only(1), ExitStatus::kCompleted, 256,
       "USER 2 has been upgraded to level 256\r\n", ""},
      {"one byte taken, then an I/O error", Fault::come_back_short(),
       ExitStatus::kCompletedWithFailures, 255,
       " ERROR: LEVEL OF USER 2 (RECORD 2) COULD NOT BE WRITTEN!\r\n",
       "vordale: /board/SFUSERS.DAT: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mkusers::UserList list;
    for (int64_t n = 1; n <= 3; ++n) {
      list.users.push_back(user(n, 255, 9, 1));  // within the ratio: up to 256
    }
    Board board(mkusers::build_user_file(list));
    board.host.when(Call::kUserWrite, level_write_of(2), c.fault);
    EXPECT_EQ(c.status, board.run(args));
    const std::string after = board.now();
    EXPECT_EQ(c.level, level_of(after, 2)) << board.host.log_text();
    EXPECT_EQ(256, level_of(after, 1));
    EXPECT_EQ(256, level_of(after, 3)) << "the scan goes on";
    EXPECT_NE(std::string::npos, board.host.out().find(c.out_line)) << board.host.out();
    EXPECT_EQ(c.err, board.host.err());
    EXPECT_EQ(board.users.size(), after.size());
  }
}

// ---- one run at a time

TEST(OneRunAtATimeInMemory, ARunWaitsForTheLockWhileAnotherHoldsIt) {
  Board board(degrading_board(10));
  board.host.hold_lock(3, "process 4242");
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
  const std::string& out = board.host.out();
  EXPECT_EQ(1u, [&] {
    size_t n = 0;
    for (size_t at = out.find("WAITING"); at != std::string::npos;
         at = out.find("WAITING", at + 1)) {
      ++n;
    }
    return n;
  }()) << out;
  EXPECT_NE(std::string::npos,
            out.find(" SFUSERS.DAT File Found!\r\n"
                     " WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\r\n"));
  EXPECT_EQ(4, board.host.count(Call::kLockTry));
  EXPECT_GE(board.host.count(Call::kSleep), 3) << "the wait sleeps through the clock";
  EXPECT_GT(board.host.slept().count(), 0);
  EXPECT_LT(board.host.last(Call::kLockTry), board.host.first(Call::kUserWrite))
      << "written without the lock";
  ASSERT_EQ(2u, board.host.err_lines().size()) << board.host.err();
  EXPECT_EQ(kDegradingWarning, board.host.err_lines()[1] + "\n");
  EXPECT_NE(std::string::npos, board.host.err_lines()[0].find("process 4242"));
  EXPECT_TRUE(board.host.err_lines()[0].starts_with("vordale: /board/SFUSERS.DAT: "));
  EXPECT_EQ(15, level_of(board.now(), 10));
}

TEST(OneRunAtATimeInMemory, AnInterruptWhileWaitingChecksNothing) {
  Board board(degrading_board(10));
  board.host.hold_lock(1000000, "");
  board.host.after(Call::kSleep, 2, Fault::interrupt());
  EXPECT_EQ(ExitStatus::kInterrupted, board.run(kArgs));
  EXPECT_NE(
      std::string::npos,
      board.host.out().find(" INTERRUPTED AFTER RECORD 0: THE REST WAS NOT CHECKED!\r\n"))
      << board.host.out();
  EXPECT_LE(board.host.count(Call::kLockTry), 3)
      << "the wait went on after the interrupt";
  EXPECT_EQ(0, board.host.count(Call::kUserWrite));
  EXPECT_TRUE(board.users == board.now());
  EXPECT_EQ(kOldBulletin, board.bulletin());
  EXPECT_FALSE(board.host.exists("VORDALE.UND"));
}

TEST(OneRunAtATimeInMemory, ALockTheHostCannotGiveLetsTheRunGoOnAndSaysSo) {
  Board quiet(degrading_board(10));
  ASSERT_EQ(ExitStatus::kCompleted, quiet.run(kArgs));
  Board board(degrading_board(10));
  board.host.lock_unavailable("No locks available");
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
  EXPECT_EQ(quiet.host.out(), board.host.out());
  EXPECT_EQ("vordale: /board/SFUSERS.DAT: no run lock: No locks available\n" +
                std::string(kDegradingWarning),
            board.host.err());
  EXPECT_TRUE(quiet.now() == board.now());
}

TEST(OneRunAtATimeInMemory, AListingTakesNoLock) {
  Board board(degrading_board(10));
  board.host.hold_lock(1000000, "process 4242");
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kListing));
  EXPECT_EQ(0, board.host.count(Call::kLockTry));
  EXPECT_EQ(std::string::npos, board.host.out().find("WAITING"));
}

// ---- the order of the last writes

TEST(OrderInMemory, EverythingReachesTheDiskBeforeTheBulletinIsPutInPlace) {
  Board board(degrading_board(10));
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
  const MemoryHost& h = board.host;
  const int last_level = h.last(Call::kUserWrite, "SFUSERS.DAT");
  const int user_sync = h.last(Call::kUserSync, "SFUSERS.DAT");
  const int bulletin = h.first(Call::kPutInPlace, "VORDALE.BBS");
  ASSERT_NE(-1, bulletin) << h.log_text();
  EXPECT_LT(last_level, user_sync) << h.log_text();
  EXPECT_LT(user_sync, bulletin) << "the user file's sync before the bulletin\n"
                                 << h.log_text();
  // Everything printed before the bulletin is put in place was flushed before it.
  int last_print = -1;
  int flush = -1;
  for (int i = 0; i < bulletin; ++i) {
    if (h.log()[static_cast<size_t>(i)].call == Call::kStdoutWrite) {
      last_print = i;
    } else if (h.log()[static_cast<size_t>(i)].call == Call::kStdoutFlush) {
      flush = i;
    }
  }
  EXPECT_LT(last_print, flush) << "standard output flushed before the bulletin\n"
                               << h.log_text();
  // The journal is put in place before the first level write, and reaches the disk
  // before the user file does.
  const int journal = h.first(Call::kPutInPlace, "VORDALE.UND");
  ASSERT_NE(-1, journal) << h.log_text();
  EXPECT_LT(journal, h.first(Call::kUserWrite, "SFUSERS.DAT"));
  EXPECT_LT(std::max(h.last(Call::kNewSync, "VORDALE.UND"),
                     h.last(Call::kPutInPlace, "VORDALE.UND")),
            user_sync)
      << h.log_text();
  EXPECT_EQ(h.out().size(), h.out_flushed());
}

TEST(OrderInMemory, EachLevelIsNamedInTheJournalBeforeItIsWritten) {
  Board board(degrading_board(10));
  std::vector<int64_t> unnamed;
  // At each level write, the journal as the host holds it then (a probe: it aims
  // nothing at the write).
  board.host.when(
      Call::kUserWrite,
      [&board, &unnamed](const LoggedCall& c) {
        const int64_t record = c.offset / kRecord + 1;
        const std::string journal = board.host.read("VORDALE.UND").value_or("");
        if (journal.find("RECORD " + std::to_string(record) + " \"USER " +
                         std::to_string(record) + "\"") == std::string::npos) {
          unnamed.push_back(record);
        }
        return false;
      },
      Fault::interrupt());
  EXPECT_EQ(ExitStatus::kCompleted, board.run(kArgs));
  EXPECT_EQ(10, board.host.count(Call::kUserWrite));
  EXPECT_EQ(std::vector<int64_t>{}, unnamed) << "written before the journal named them";
}

// ---- interrupted: the record in hand is finished, the rest untouched

TEST(InterruptedInMemory, AtRecordNTheLogNamesExactlyTheChangesMade) {
  struct Case {
    int64_t after_record;  // the interrupt comes right after this record's write
    ExitStatus status;
  };
  const Case cases[] = {
      {1, ExitStatus::kInterrupted},
      {7, ExitStatus::kInterrupted},
      {kBlockRecords, ExitStatus::kInterrupted},  // the last of the first block
      {5000, ExitStatus::kCompleted},             // all that is left is the bulletin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after record " + std::to_string(c.after_record));
    Board board(degrading_board(5000));
    board.host.after(Call::kUserWrite, level_write_of(c.after_record),
                     Fault::interrupt());
    EXPECT_EQ(c.status, board.run(kArgs));
    const std::string after = board.now();
    const std::string& out = board.host.out();
    for (int64_t n = 1; n <= 5000; ++n) {
      ASSERT_EQ(n <= c.after_record ? 15 : 20, level_of(after, n)) << "record " << n;
    }
    expect_log_matches_file(out, board.users, after, 5000);
    const std::string line = " INTERRUPTED AFTER RECORD " +
                             std::to_string(c.after_record) +
                             ": THE REST WAS NOT CHECKED!\r\n";
    if (c.status == ExitStatus::kInterrupted) {
      EXPECT_NE(std::string::npos, out.find(line));
      EXPECT_EQ(kOldBulletin, board.bulletin());
      EXPECT_EQ(0, board.host.count(Call::kPutInPlace, "VORDALE.BBS"));
    } else {
      EXPECT_EQ(std::string::npos, out.find("INTERRUPTED"));
      EXPECT_TRUE(board.bulletin().ends_with("\x05\x10\r\n"));
    }
    EXPECT_EQ(out.size(), board.host.out_flushed()) << "everything printed is flushed";
  }
}

// ---- replaced or removed: the changes went to the file that was open

TEST(LiveBoardInMemory, AUserFileReplacedOrRemovedIsReported) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    Board board(degrading_board(10));
    board.host.after(Call::kUserRead, 1,
                     replace ? Fault::replace_user_file() : Fault::remove_user_file());
    EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(kArgs));
    const std::string& out = board.host.out();
    EXPECT_NE(
        std::string::npos,
        out.find(" WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE RUN!\r\n"))
        << out;
    EXPECT_EQ(10u, claimed_changes(out).size()) << "the open file was written";
    EXPECT_EQ(10, board.host.count(Call::kUserWrite, "SFUSERS.DAT"));
    if (replace) {
      EXPECT_TRUE(board.users == board.now()) << "the new file was touched";
    } else {
      EXPECT_FALSE(board.host.exists("SFUSERS.DAT"));
    }
    EXPECT_TRUE(board.bulletin().ends_with("\x05\x10\r\n"));
  }
}

// ---- the bulletin and the journal on a failing disk

TEST(BulletinInMemory, AFailureAtAnyStepKeepsTheOldBulletin) {
  struct Case {
    const char* what;
    Call call;
    Fault fault;
    std::string reason;
    bool in_place;  // no new file can be made beside the old one
  };
  const Case cases[] = {
      {"no room to reserve in place", Call::kNewReserve,
       Fault::fail("No space left on device"), "No space left on device", true},
      {"the write fails", Call::kNewWrite, Fault::fail("No space left on device"),
       "No space left on device", false},
      {"the write comes back short", Call::kNewWrite, Fault::take_only(100),
       "Input/output error", false},
      {"it cannot be put in place", Call::kPutInPlace, Fault::fail("Permission denied"),
       "Permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(degrading_board(10));
    board.host.set_rewrite_in_place(c.in_place);
    const std::string bulletin = "VORDALE.BBS";
    board.host.when(
        c.call, [&bulletin](const LoggedCall& call) { return call.path == bulletin; },
        c.fault);
    EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(kArgs));
    EXPECT_TRUE(
        board.host.out().ends_with(" ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\r\n"))
        << board.host.out().substr(board.host.out().size() - 200);
    EXPECT_EQ(kDegradingWarning + ("vordale: /board/VORDALE.BBS: " + c.reason + "\n"),
              board.host.err());
    EXPECT_EQ(kOldBulletin, board.bulletin());
    EXPECT_EQ(15, level_of(board.now(), 10)) << "the run itself completed";
  }
}

TEST(JournalInMemory, AJournalThatCannotBeMadeChangesNothing) {
  Board board(degrading_board(10));
  board.host.when(
      Call::kReplaceFile, [](const LoggedCall& c) { return c.path == "VORDALE.UND"; },
      Fault::fail("Permission denied"));
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(kArgs));
  EXPECT_TRUE(board.host.out().ends_with(
      " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\r\n"))
      << board.host.out();
  EXPECT_EQ("vordale: /board/VORDALE.UND: Permission denied\n", board.host.err());
  EXPECT_EQ(0, board.host.count(Call::kUserWrite));
  EXPECT_TRUE(board.users == board.now());
  EXPECT_TRUE(claimed_changes(board.host.out()).empty());
}

// A disk that takes a piece of the journal's second write of lines (record 2's
// line, or the second block's group) and then fails (a full disk that frees up
// again): the piece is cut off before the stop line, so the journal parses and the
// undo takes back every level the run wrote.
TEST(JournalInMemory, ATornJournalWriteIsCutBackAndTheUndoTakesAllBack) {
  constexpr int64_t kRecords = 4000;  // two blocks
  Board board(degrading_board(kRecords));
  bool torn = false;
  board.host.when(
      Call::kNewWrite,
      [&board, &torn](const LoggedCall& c) {
        const std::string journal = board.host.read("VORDALE.UND").value_or("");
        if (torn || c.path != "VORDALE.UND" || c.bytes < 30 ||
            journal.find("RECORD 1 ") == std::string::npos) {
          return false;
        }
        torn = true;
        return true;
      },
      Fault::take_only(20));
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, board.run(kArgs));
  const std::string after = board.now();
  int64_t first_group = 0;
  while (first_group < kRecords && level_of(after, first_group + 1) == 15) {
    ++first_group;
  }
  ASSERT_GT(first_group, 0);
  for (int64_t n = first_group + 1; n <= kRecords; ++n) {
    ASSERT_EQ(20, level_of(after, n)) << "record " << n;
  }
  expect_log_matches_file(board.host.out(), board.users, after, kRecords);
  EXPECT_NE(std::string::npos,
            board.host.out().find(
                " ERROR: VORDALE.UND COULD NOT BE WRITTEN AFTER RECORD " +
                std::to_string(first_group) + ": THE REST WAS NOT CHECKED!\r\n"));
  ASSERT_FALSE(board.host.err_lines().empty());
  EXPECT_EQ("vordale: /board/VORDALE.UND: Input/output error", board.host.err_lines()[0]);
  const std::string journal = board.host.read("VORDALE.UND").value_or("");
  const JournalRead read = parse_journal(journal);
  ASSERT_TRUE(read.journal) << "damaged at line " << read.damaged_line;
  EXPECT_EQ(static_cast<size_t>(first_group), read.journal->lines.size());
  // No piece of the torn write is left: the stop line follows the last whole line.
  EXPECT_EQ(JournalEnd::kStopped, read.journal->end);
  EXPECT_TRUE(
      journal.ends_with(" CRC " + journal.substr(journal.size() - 10, 8) + "\r\n"));

  EXPECT_EQ(ExitStatus::kCompleted, board.run({"--undo"}));
  EXPECT_TRUE(board.users == board.now()) << "every level is back";
}

// ---- an exemption list that is there but cannot be read stops the run

TEST(ExemptionListInMemory, AListThatCannotBeReadChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(MemoryHost&)> arrange;
    std::string reason;  // on standard error; empty: the list counts as missing
  };
  const auto on_list = [](Call call, int nth, Fault fault) {
    return [call, nth, fault](MemoryHost& host) {
      auto seen = std::make_shared<int>(0);  // lives as long as the aim
      host.when(
          call,
          [seen, nth](const LoggedCall& c) {
            return c.path == "EXEMPT.TXT" && ++*seen == nth;
          },
          fault);
    };
  };
  const std::vector<Case> cases = {
      {"the open refused", on_list(Call::kOpenInput, 1, Fault::fail("Permission denied")),
       "Permission denied"},
      {"the first read fails",
       on_list(Call::kTextRead, 1, Fault::fail("Input/output error")),
       "Input/output error"},
      {"a later read fails",
       on_list(Call::kTextRead, 2, Fault::fail("Input/output error")),
       "Input/output error"},
      {"no list at all", [](MemoryHost& host) { host.remove("EXEMPT.TXT"); }, ""},
      {"a directory in its place",
       [](MemoryHost& host) {
         host.remove("EXEMPT.TXT");
         host.put_directory("EXEMPT.TXT");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(degrading_board(10));
    board.host.put("VORDALE.CFG", "\r\nY\r\nY\r\nN\r\nN\r\n0\r\n");
    // More than one piece of text, so a later read has something to fail.
    std::string names = "SYSOP\r\n";
    while (names.size() < (size_t{64} << 10)) {
      names += "CO SYSOP\r\n";
    }
    board.host.put("EXEMPT.TXT", names);
    c.arrange(board.host);
    const ExitStatus status = board.run(kArgs);
    if (c.reason.empty()) {
      EXPECT_EQ(ExitStatus::kCompleted, status);
      EXPECT_NE(std::string::npos,
                board.host.out().find(" EXEMPTION LIST: NOT FOUND!\r\n"));
      continue;
    }
    EXPECT_EQ(ExitStatus::kCompletedWithFailures, status);
    EXPECT_TRUE(board.host.out().ends_with(
        " ERROR: EXEMPT.TXT COULD NOT BE READ: NOTHING WAS CHANGED!\r\n"))
        << board.host.out();
    EXPECT_EQ("vordale: /board/EXEMPT.TXT: " + c.reason + "\n", board.host.err());
    EXPECT_TRUE(board.users == board.now());
    EXPECT_EQ(kOldBulletin, board.bulletin());
    EXPECT_FALSE(board.host.exists("VORDALE.UND"));
    EXPECT_EQ(0, board.host.count(Call::kOpenUserFile));
    // The console's footer is drawn all the same.
    EXPECT_FALSE(board.host.console_calls().empty());
  }
}

// ---- the preview writes nothing, takes no lock, and prints the real run's lines

TEST(PreviewInMemory, WritesNothingTakesNoLockAndShowsTheSameRun) {
  Board real(degrading_board(10));
  ASSERT_EQ(ExitStatus::kCompleted, real.run(kArgs));
  Board board(degrading_board(10));
  board.host.hold_lock(1000000, "process 4242");
  std::vector<std::string> args = kArgs;
  args.insert(args.begin(), "-n");
  EXPECT_EQ(ExitStatus::kCompleted, board.run(args));
  for (const Call call : {Call::kUserWrite, Call::kUserCut, Call::kLockTry,
                          Call::kReplaceFile, Call::kNewWrite, Call::kPutInPlace}) {
    EXPECT_EQ(0, board.host.count(call)) << call_name(call);
  }
  EXPECT_TRUE(board.users == board.now());
  EXPECT_EQ(kOldBulletin, board.bulletin());
  // Its output is the real run's, with its own lines added.
  std::string without;
  const std::string& out = board.host.out();
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find("\r\n", at);
    end = end == std::string::npos ? out.size() : end + 2;
    if (!out.substr(at, end - at).starts_with(" DRY RUN: ")) {
      without += out.substr(at, end - at);
    }
    at = end;
  }
  EXPECT_EQ(real.host.out(), without);
}

}  // namespace
}  // namespace vordale::testing
