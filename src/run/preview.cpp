/*
 * Turns settings, counts and exemption lines into the text of a preview, and writes none of it:
 * the functions return lines for the caller to print. Sentences are put together first and then
 * cut to the screen's width by dry_run_lines, mostly through add_lines. ExemptionMatch is the one
 * part with state: it takes the lines of the list, then the user names, and at the end tells which
 * lines matched nobody. Its lines must all be added before the first name, because a name is not
 * looked up again for lines that come later.
 */
#include "run/preview.h"

#include <algorithm>

#include "text/printed_name.h"
#include "userfile/users.h"

namespace vordale {

namespace {

constexpr std::string_view kPrefix = kDryRunPrefix;
constexpr std::string_view kWarning = kDryRunWarning;

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// For a line that gave a default: "line 5 'X' not understood: " or "line 5 missing: ";
// for a line that says what it means, nothing.
std::string default_note(const Config& config, size_t line_number,
                         std::string_view letters) {
  const std::optional<std::string>& text = config.option_lines[line_number - 2];
  const std::string name = "line " + std::to_string(line_number);
  if (!text) {
    return name + " missing: ";
  }
  // Tested before the first character is looked at, so that an empty line gets its own wording and
  // not "'' not understood".
  if (text->empty()) {
    return name + " empty: ";
  }
  // The first character decides alone: with the letters "YyNn", a line "Yes" counts as understood
  // and gets no note, while " Y" is quoted as not understood.
  if (letters.find((*text)[0]) != std::string_view::npos) {
    return "";
  }
  return name + " " + quoted(*text) + " not understood: ";
}

// A yes/no line: Y or y means yes, N or n no, anything else no as well.
std::string yes_no(const Config& config, size_t line_number, bool yes,
                   std::string_view on, std::string_view off) {
  std::string text = default_note(config, line_number, "YyNn");
  text.append(yes ? on : off);
  return text;
}

// Any number but 1 takes the plural, 0 included: "0 users", "1 user", "2 users".
std::string count_of(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A to Z become a to z, as the exemption list compares names.
void fold_into(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void add_lines(std::vector<std::string>& lines, std::string_view text) {
  for (std::string& line : dry_run_lines(text)) {
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> dry_run_lines(std::string_view text) {
  // 79 less the 10 characters of the prefix leaves 69 for the text; the "\n" is not counted.
  constexpr size_t room = kDryRunLineMax - kPrefix.size();
  std::vector<std::string> lines;
  // The test comes at the end so that an empty text still gives one line, the prefix alone.
  do {
    size_t take = text.size();
    if (take > room) {
      // The last space that leaves at most `room` characters before it.
      const size_t space = text.rfind(' ', room);
      // A blank at index 69 counts too, as the 69 characters before it just fill the line. With no
      // blank, or one at the very front that would leave an empty piece, the text is cut at 69 in
      // the middle of the word.
      take = space == std::string_view::npos || space == 0 ? room : space;
    }
    std::string_view piece = text.substr(0, take);
    text.remove_prefix(take);
    // Blanks are dropped at a cut only, so those ending the last piece stay. If nothing but blanks
    // follows a cut, `text` becomes empty here and the loop ends without an extra line.
    if (!text.empty()) {
      // The spaces at a cut belong to neither line.
      while (!piece.empty() && piece.back() == ' ') {
        piece.remove_suffix(1);
      }
      while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
      }
    }
    std::string line(kPrefix);
    line.append(piece);
    line.push_back('\n');
    lines.push_back(std::move(line));
  } while (!text.empty());
  return lines;
}

// The cut is fixed in the text and not worked out. The first line has 72 characters without
// `what`, so `what` may have at most 7 before the line passes kDryRunLineMax.
std::string stop_at_open_lines(std::string_view what) {
  // Cut as dry_run_lines cuts it: the first line ends at the comma for both words.
  std::string lines = " DRY RUN: SFUSERS.DAT cannot be written: a real ";
  lines += what;
  lines +=
      " would stop at its open,\n DRY RUN: with \"ERROR OPENING FILE!!!\" and status "
      "4.\n";
  return lines;
}

std::vector<std::string> describe_config(const Config& config,
                                         const std::optional<ExemptList>& exempt,
                                         std::string_view user_file_path) {
  std::vector<std::string> lines;
  add_lines(lines, "the user file is " + std::string(user_file_path));

  // Holds the wording for a list asked for but not loaded, replaced when `exempt` has one. yes_no
  // uses it only if exempt_use is on; otherwise it is dropped.
  std::string used = "EXEMPT.TXT is used but was not found, so every user is judged";
  if (exempt) {
    used = "EXEMPT.TXT is used, its " +
           count_of(static_cast<int64_t>(exempt->names.size()), "name is", "names are") +
           " passed over without a line";
  }
  add_lines(lines, yes_no(config, 2, config.exempt_use, used,
                          "no exemption list, every user is judged"));
  add_lines(lines,
            yes_no(config, 3, config.writefile_use, "VORDALE.BBS is written at the end",
                   "VORDALE.BBS is not written"));
  add_lines(lines, yes_no(config, 4, config.ulds_dlds,
                          "listings show the upload and download counts",
                          "listings show the levels only"));

  std::string zero = default_note(config, 5, "NnDdUu") + "users without transfers ";
  switch (config.zero_to_zero) {
    case ZeroTransfer::kKeepLevel:
      zero += "keep their level";
      break;
    case ZeroTransfer::kToGoodLevel:
      zero += "go to the good level";
      break;
    case ZeroTransfer::kToBadLevel:
      zero += "go to the bad level";
      break;
  }
  add_lines(lines, zero);

  std::string footers = default_note(config, 6, "0123");
  // The colon announces the quoted lines added by the loop below, so the text for 0 lines goes
  // without it.
  footers += config.outlines == 0
                 ? "no footer lines"
                 : count_of(config.outlines, "footer line", "footer lines") + ":";
  add_lines(lines, footers);
  for (int16_t k = 0; k < config.outlines; ++k) {
    const std::string& text = config.bbs_lines[static_cast<size_t>(k)];
    size_t shown = text.find_last_not_of(' ');
    // Blanks at the end are left out of the quote: "ABC  " is shown as 'ABC'. A line of blanks
    // alone finds no other character and is shown as ''.
    shown = shown == std::string::npos ? 0 : shown + 1;
    add_lines(lines, "footer line " + std::to_string(k + 1) + ": " +
                         quoted(text.substr(0, shown)));
  }
  return lines;
}

std::vector<std::string> describe_outcome(const PreviewFacts& facts,
                                          const BulletinOutlook& bulletin) {
  // In a listing `left` counts the users listed, so the same field is worded differently there and
  // the upgrade and degrade counts are not shown.
  const PreviewCounts& counts = facts.counts;
  std::vector<std::string> lines;
  std::string changes;
  if (listing_mode(facts.levels)) {
    changes = "a listing changes no level: " +
              count_of(counts.left, "user listed", "users listed");
  } else {
    changes = "a real run would upgrade " + count_of(counts.upgraded, "user", "users") +
              ", degrade " + std::to_string(counts.degraded) + " and leave " +
              std::to_string(counts.left) + " at their level";
  }
  changes +=
      "; " + count_of(counts.exempt, "exempt user", "exempt users") + " passed over.";
  add_lines(lines, changes);

  std::string text;
  // Each fate sets the whole sentence. A new one needs its own case, or `text` stays empty and a
  // bare prefix is printed.
  switch (bulletin.fate) {
    case BulletinOutlook::Fate::kNotWritten:
      text = "a real run would not write VORDALE.BBS.";
      break;
    case BulletinOutlook::Fate::kKeptByInterrupt:
      text = "an interrupted run leaves VORDALE.BBS as it was.";
      break;
    case BulletinOutlook::Fate::kKeptAfterFailure:
      text = "a run stopped this way leaves VORDALE.BBS as it was.";
      break;
    case BulletinOutlook::Fate::kWritten:
      text = "a real run would write VORDALE.BBS with " +
             count_of(static_cast<int64_t>(bulletin.lines), "line", "lines") + ".";
      break;
  }
  add_lines(lines, text);
  return lines;
}

std::vector<std::string> preview_warnings(const PreviewFacts& facts) {
  const Levels& levels = facts.levels;
  const PreviewCounts& counts = facts.counts;
  const bool listing = listing_mode(levels);
  const std::string level = std::to_string(levels.checking_level);
  const std::string good = std::to_string(levels.good_level);
  const std::string bad = std::to_string(levels.bad_level);
  std::vector<std::string> warnings;
  const auto warn = [&warnings](const std::string& text) {
    add_lines(warnings, std::string(kWarning) + text);
  };

  // Equal levels give no warning; only a good level strictly below the bad one looks like a swap.
  if (!listing && levels.good_level < levels.bad_level) {
    warn("the good level " + good + " is below the bad level " + bad +
         ": users within the ratio would get the lower level, users above it the "
         "higher. Were good and bad swapped?");
  }
  if (!listing && levels.ratio <= 0) {
    warn("a ratio of " + std::to_string(levels.ratio) +
         " is below every user's figure (never less than 1 download per upload): " +
         "every user with transfers would go to the bad level " + bad + ".");
  }
  // Exempt users hold the level as well, so a level with none but exempt users is not reported as
  // empty.
  const int64_t at_level =
      counts.upgraded + counts.degraded + counts.left + counts.exempt;
  // After a scan that stopped early a count of 0 proves nothing, as users at the level may come
  // later in the file.
  if (facts.scan == ScanCoverage::kWholeFile && at_level == 0) {
    warn("no user holds level " + level + ", so " +
         (listing ? std::string("the listing is empty") : "nothing would change") +
         ". Is " + level + " the level to scan?");
  }
  if (facts.exemption == ExemptionList::kAskedButMissing) {
    warn(std::string("line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is none: ") +
         "every user it would name (the sysop, co-sysops) would be " +
         (listing ? "listed" : "judged like any caller") + ".");
  }
  // Exempt users are left out here, since no ratio was applied to them. Doubling the degraded
  // count avoids a rounded half: 3 of 5 warns (6 > 5), 2 of 4 does not (4 > 4), and 0 of 0 does
  // not either.
  const int64_t judged = counts.upgraded + counts.degraded + counts.left;
  if (!listing && counts.degraded * 2 > judged) {
    warn(std::to_string(counts.degraded) + " of the " +
         count_of(judged, "user", "users") +
         " judged would be degraded, more than half. Are the ratio and the levels "
         "right?");
  }
  return warnings;
}

// Every line goes into lines_, even one that can match nobody, because its number is the size of
// lines_ before it is added plus 1. Only lines that could be a name get a key, and a new key makes
// the next find sort again.
void ExemptionMatch::add_line(std::string_view text, bool longer) {
  lines_.push_back(
      {.text = std::string(text), .longer = longer, .number = lines_.size() + 1});
  // A line longer than a name can be matches no user: it is only warned of.
  if (!longer && text.size() <= kNameWidth) {
    Key key;
    fold_into(key.folded, text);
    keys_.push_back(std::move(key));
    sorted_ = false;
  }
}

// Sorts when keys were added since the last lookup, then searches by halves. `folded` must have
// been through fold_into already. The result points into keys_, so it does not outlast a further
// add_line or sort.
ExemptionMatch::Key* ExemptionMatch::find(std::string_view folded) {
  if (!sorted_) {
    std::sort(keys_.begin(), keys_.end(),
              [](const Key& a, const Key& b) { return a.folded < b.folded; });
    sorted_ = true;
  }
  const auto at = std::lower_bound(
      keys_.begin(), keys_.end(), folded,
      [](const Key& key, std::string_view text) { return key.folded < text; });
  return at != keys_.end() && at->folded == folded ? &*at : nullptr;
}

void ExemptionMatch::saw_name(std::string_view username) {
  if (keys_.empty()) {
    return;
  }
  fold_into(scratch_, username);
  // Every line of the same text is matched by the first key of it.
  if (Key* key = find(scratch_)) {
    key->matched = true;
  }
}

std::vector<std::string> ExemptionMatch::warnings() {
  std::vector<std::string> lines;
  size_t named = 0;
  size_t more = 0;
  for (const Line& line : lines_) {
    // Of a longer line only the beginning was kept, so a lookup would compare the wrong text; it
    // goes straight to the warning. A line that is wider than a name but was kept whole is looked
    // up, finds no key and is warned of too.
    if (!line.longer) {
      fold_into(scratch_, line.text);
      if (const Key* key = find(scratch_); key != nullptr && key->matched) {
        continue;
      }
    }
    // With 13 unmatched lines the first 10 are named and the other 3 end up in the closing "and 3
    // more lines". The loop goes on after the tenth so that they are counted.
    if (named == kMostNamed) {
      ++more;
      continue;
    }
    ++named;
    add_lines(lines, std::string(kWarning) + "EXEMPT.TXT line " +
                         std::to_string(line.number) +
                         " names no user, so it exempts nobody:");
    // The quote on a line of its own, never cut at one of its blanks.
    // Its bytes as a name prints them: a control byte in the list never reaches the
    // terminal.
    std::string quote =
        "  '" + printed_name(line.text) + (line.longer ? "..." : "") + "'";
    // Added without add_lines, which would cut at a blank and drop the blanks there. A quote of 60
    // characters with "..." makes 10 + 3 + 60 + 3 + 1 = 77, within kDryRunLineMax.
    lines.push_back(std::string(kPrefix) + quote + "\n");
  }
  if (more != 0) {
    add_lines(lines, std::string(kWarning) + "and " +
                         count_of(static_cast<int64_t>(more), "more line", "more lines") +
                         " of EXEMPT.TXT that name no user.");
  }
  return lines;
}

}  // namespace vordale
