// The program's fixed messages on standard output, in one place: what a run, an
// undo and the programs around them print when a stage fails, stops or refuses.
// Each line ends in "\n" (the text stream gives it the host's line end) unless
// said otherwise; the host's own reason follows on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vordale::messages {

// The lines that hold one number, each a head, the number and a tail.
enum class Numbered {
  kLockTimedOut,
  kPartialRecord,
  kCutDuringRun,
  kJournalFailedInRun,
  kJournalDamagedAt,
  kJournalFailedAfter,
  kRecordUnreadable,
  kPutBackEarlier,
  kNotPutBack,
};

// The line `which` with `value`: one builder for them all, so each program holds
// it once.
std::string numbered(Numbered which, int64_t value);

// Reading the board: VORDALE.CFG, then the user file it names.
inline constexpr std::string_view kNoConfig =
    " Configuration File NOT Found!\n ABORTING PROGRAM!\n\n";
inline constexpr std::string_view kNoUserFile =
    " File Error or File Non-Existant!\n"
    " Make sure the path to SFUSERS.DAT in the config file is correct!!\n";
inline constexpr std::string_view kUserFileFound = " SFUSERS.DAT File Found!\n";
// No line end: the program ends on it.
inline constexpr std::string_view kUserFileNotWritable = "ERROR OPENING FILE!!!";

// The lock that keeps a second run off the user file.
inline constexpr std::string_view kWaitingForLock =
    " WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\n";
// " ERROR: ANOTHER RUN HELD SFUSERS.DAT FOR N SECONDS: NOTHING WAS CHANGED!"
inline std::string lock_timed_out(int64_t seconds) {
  return numbered(Numbered::kLockTimedOut, seconds);
}

// A checking or listing run.
inline constexpr std::string_view kNoMemory = " ERROR: NOT ENOUGH MEMORY!\n";
inline constexpr std::string_view kExemptActive = " EXEMPTION LIST: ACTIVE!\n";
inline constexpr std::string_view kExemptNotFound = " EXEMPTION LIST: NOT FOUND!\n";
inline constexpr std::string_view kExemptUnreadable =
    " ERROR: EXEMPT.TXT COULD NOT BE READ: NOTHING WAS CHANGED!\n";
inline constexpr std::string_view kUserFileUnreadable =
    " ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\n";
inline constexpr std::string_view kJournalNotMade =
    " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!\n";
inline constexpr std::string_view kReplacedDuringRun =
    " WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE RUN!\n";
inline constexpr std::string_view kBulletinNotWritten =
    " ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\n";
// " WARNING: SFUSERS.DAT ends in a partial record of N bytes, left unchanged!"
inline std::string partial_record(size_t bytes) {
  return numbered(Numbered::kPartialRecord, static_cast<int64_t>(bytes));
}
// " ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD N!"
inline std::string cut_during_run(int64_t record_number) {
  return numbered(Numbered::kCutDuringRun, record_number);
}
// " ERROR: VORDALE.UND COULD NOT BE WRITTEN AFTER RECORD N: THE REST WAS NOT
// CHECKED!"
inline std::string journal_failed_in_run(int64_t records_done) {
  return numbered(Numbered::kJournalFailedInRun, records_done);
}

// A run or an undo stopped by the sysop: " INTERRUPTED AFTER RECORD N: THE REST WAS
// NOT `rest`!" (CHECKED, PUT BACK).
std::string interrupted_after(int64_t record_number, std::string_view rest);
// " ERROR: LEVEL OF name (RECORD N) COULD NOT BE WRITTEN!": its result line is then
// never shown. The name is printed with its control bytes as '?'.
std::string level_not_written(std::string_view name, int64_t record_number);

// An undo.
inline constexpr std::string_view kNoJournal =
    " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!\n";
inline constexpr std::string_view kInterruptedAtOnce =
    " INTERRUPTED BEFORE THE FIRST RECORD: NOTHING WAS PUT BACK!\n";
inline constexpr std::string_view kBulletinStays =
    " VORDALE.BBS STILL SHOWS THE RUN THAT WAS UNDONE.\n";
inline constexpr std::string_view kUndoAgain =
    " VORDALE --UNDO AGAIN PUTS BACK THE REST.\n";
inline constexpr std::string_view kReplacedDuringUndo =
    " WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE UNDO!\n";
// What became of the journal in hand, `name`: " ERROR: name what" (the rest of the
// line below, or " IS DAMAGED AT LINE N: NOTHING WAS CHANGED!").
std::string journal_error(std::string_view name, std::string_view what);
inline constexpr std::string_view kJournalUnreadable =
    "COULD NOT BE READ: NOTHING WAS CHANGED!";
inline constexpr std::string_view kJournalUnwritable =
    "COULD NOT BE WRITTEN: NOTHING WAS CHANGED!";
inline constexpr std::string_view kJournalOfAnotherFile =
    "IS FOR ANOTHER SFUSERS.DAT: NOTHING WAS CHANGED!";
inline constexpr std::string_view kJournalNotMarked = "COULD NOT BE MARKED UNDONE!";
inline std::string journal_damaged_at(int64_t line) {
  return numbered(Numbered::kJournalDamagedAt, line);
}
inline std::string journal_failed_after(int64_t record_number) {
  return numbered(Numbered::kJournalFailedAfter, record_number);
}
// " NOTHING TO UNDO: THE RUN OF when WAS UNDONE ALREADY!"
std::string undone_already(std::string_view when);
// " ERROR: RECORD N OF SFUSERS.DAT COULD NOT BE READ!"
inline std::string record_unreadable(int64_t record_number) {
  return numbered(Numbered::kRecordUnreadable, record_number);
}
// The counts at an undo's end: " PUT BACK BY AN EARLIER UNDO: N.", " PUT BACK: N.
// LEFT AS THE BOARD CHANGED THEM: N.", " NOT PUT BACK FOR AN ERROR: N.".
inline std::string put_back_earlier(int64_t count) {
  return numbered(Numbered::kPutBackEarlier, count);
}
std::string put_back_and_left(int64_t put_back, int64_t left);
inline std::string not_put_back(int64_t count) {
  return numbered(Numbered::kNotPutBack, count);
}

// The DOS programs.
inline constexpr std::string_view kUndoProgramNotStarted =
    " ERROR: VORUNDO.EXE COULD NOT BE STARTED: NOTHING WAS CHANGED!\n";
inline constexpr std::string_view kCommandLineCut =
    " ERROR: THE COMMAND LINE IS TOO LONG: DOS PASSES ON AT MOST 126 CHARACTERS!\n";
// Written as the bytes DOS shows, before any stream exists.
inline constexpr char kDosTooOld[] = " ERROR: VORDALE NEEDS DOS 3.3 OR LATER!\r\n";

}  // namespace vordale::messages
