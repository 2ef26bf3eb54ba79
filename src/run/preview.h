// The preview (vordale -n level good bad ratio): the run with its writes switched
// off, which adds lines beginning " DRY RUN: " to say how VORDALE.CFG was read, what
// a real run would change, and what in that looks like a mistake. Every such line
// fits an 80-column screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ratio/decision.h"
#include "site/config.h"
#include "site/exempt.h"

namespace vordale {

inline constexpr std::string_view kPreviewFirstLine =
    " DRY RUN: NOTHING WILL BE WRITTEN.\n";

// How every preview line begins, and the first line of each of its warnings (which
// may go on over further " DRY RUN: " lines): what a program reading the preview
// (the nightly job) knows them by.
inline constexpr std::string_view kDryRunPrefix = " DRY RUN: ";
inline constexpr std::string_view kDryRunWarning = "WARNING: ";

// The widest DRY RUN line, so that it never wraps on an 80-column screen.
inline constexpr size_t kDryRunLineMax = 79;

// `text` as DRY RUN lines (each " DRY RUN: " + a piece + "\n", at most kDryRunLineMax
// characters before the "\n"), cut at the spaces between words; a word too long
// for a line of its own (a long path) is cut where the line is full.
std::vector<std::string> dry_run_lines(std::string_view text);

// How the configuration was understood, one " DRY RUN: " line a setting (each
// ending in "\n"): the user file's full path, the exemption list, the bulletin,
// counts in listings, users without transfers and the footer lines, with every
// default named along with the line that gave it.
std::vector<std::string> describe_config(const Config& config,
                                         const std::optional<ExemptList>& exempt,
                                         std::string_view user_file_path);

// What the run did, as the preview counts it.
struct PreviewCounts {
  int64_t upgraded = 0;
  int64_t degraded = 0;
  int64_t left = 0;  // remains at its level, or listed
  int64_t exempt = 0;
};

// What became of the exemption list that line 2 of VORDALE.CFG may ask for.
enum class ExemptionList { kNotAsked, kLoaded, kAskedButMissing };

// Whether the scan read the user file to its end.
enum class ScanCoverage { kWholeFile, kStoppedEarly };

// What the preview knows once the scan is over.
struct PreviewFacts {
  Levels levels;
  PreviewCounts counts;  // every user read at the scanned level counts once here
  ExemptionList exemption = ExemptionList::kNotAsked;
  ScanCoverage scan = ScanCoverage::kWholeFile;
};

// What a real run would do with VORDALE.BBS.
struct BulletinOutlook {
  enum class Fate {
    kNotWritten,        // line 3 of VORDALE.CFG turns it off
    kKeptByInterrupt,   // the run was interrupted: yesterday's stays
    kKeptAfterFailure,  // the run stopped on a failure that keeps yesterday's
    kWritten,
  };
  Fate fate = Fate::kNotWritten;
  size_t lines = 0;  // kWritten: the lines it would hold
};

// What a real run would have changed, and what it would do with VORDALE.BBS.
std::vector<std::string> describe_outcome(const PreviewFacts& facts,
                                          const BulletinOutlook& bulletin);

// One " DRY RUN: WARNING: " text (as DRY RUN lines) for each of these that holds: the
// good level below the bad level, a ratio of 0 or less, no user at the scanned level
// (known only after a whole scan), an exemption list asked for and missing, more
// than half of the users judged degraded. A listing changes no level, so of these it
// gets only the empty level and the missing list.
std::vector<std::string> preview_warnings(const PreviewFacts& facts);

// The lines of EXEMPT.TXT as written, and which of them name a user of the user file.
// A line that names nobody (a trailing blank, a user who left) exempts no one: the
// sysop it was meant for is judged like any caller, so the preview warns of it.
class ExemptionMatch {
 public:
  // The most of a line kept for its quote: a longer one is shown cut, with "...".
  static constexpr size_t kQuoteKeep = 60;
  // At most this many lines are warned of one by one; the rest are counted.
  static constexpr size_t kMostNamed = 10;

  // The next line of EXEMPT.TXT, as kept to kQuoteKeep characters (`longer` when the
  // line held more).
  void add_line(std::string_view text, bool longer);

  // A user of the user file, by the name the record holds (any level).
  void saw_name(std::string_view username);

  // A " DRY RUN: WARNING: " text for each line no user's name matched (A to Z in
  // either case, as the list compares), the line quoted on a line of its own so its
  // blanks show; after kMostNamed of them, one line that counts the rest.
  std::vector<std::string> warnings();

 private:
  struct Line {
    std::string text;
    bool longer = false;
    size_t number = 0;  // counted from 1
  };
  std::vector<Line> lines_;
  struct Key {
    std::string folded;
    bool matched = false;
  };
  // The folded text of every line that could match a name, and whether one did;
  // sorted by the text before the first name is looked up.
  Key* find(std::string_view folded);
  std::vector<Key> keys_;
  bool sorted_ = false;
  std::string scratch_;
};

// The last preview lines when the user file cannot be written: "SFUSERS.DAT cannot be
// written: a real `what` (run, undo) would stop at its open, with "ERROR OPENING
// FILE!!!" and status 4.", as the DRY RUN lines dry_run_lines would make of it.
std::string stop_at_open_lines(std::string_view what);

}  // namespace vordale
