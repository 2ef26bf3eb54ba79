/*
 * Checks the text a dry run prints, mostly by comparing whole lines with literals. dry_run_lines
 * wraps one message into prefixed lines, and the other tests hold the output of describe_config,
 * describe_outcome, preview_warnings and ExemptionMatch to that same width. The warning tests feed
 * in levels, counts, exemption state and scan coverage, then look at which warnings come back and
 * in what order. ExemptionMatch is driven as a sequence: the list's lines go in first, then the
 * user names, and warnings() reports what stayed unmatched. joined and expect_dry_run_lines are
 * the helpers shared by these tests.
 */
#include "run/preview.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "site/config.h"

namespace vordale {
namespace {

// Puts nothing between the lines, because each already carries its own newline; the result is the
// text as it would appear on the screen.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    all += line;
  }
  return all;
}

// Each line is " DRY RUN: " + at most 69 characters + "\n".
void expect_dry_run_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with(" DRY RUN: ")) << line;
    // ASSERT rather than EXPECT: it leaves this helper at once, so an empty line never reaches the
    // unsigned size() - 1 below, which would wrap round. The calling test still goes on.
    ASSERT_TRUE(line.ends_with("\n")) << line;
    // The newline takes no column, so it is left out of the width. A full line is 10 bytes of
    // prefix plus 69 of text, 79 in all.
    EXPECT_GE(kDryRunLineMax, line.size() - 1) << line;
    // Together with the ends_with check, a count of one means there is no newline inside the line,
    // which would make one entry print as two.
    EXPECT_EQ(1u, std::count(line.begin(), line.end(), '\n')) << line;
  }
}

TEST(DryRunLines, CutAtSpacesIntoLinesOfAtMost79) {
  // 30 + 1 + 38 = 69 characters, exactly one full line, with its single space at index 30 as the
  // place to cut when one more letter is added.
  const std::string words_69 = std::string(30, 'a') + " " + std::string(38, 'b');
  // 5 + 150 + 12 = 167 characters without a space, so it must be cut inside the word: 69, 69 and a
  // rest of 29, which are the substr pieces expected below.
  const std::string long_path = "/srv/" + std::string(150, 'p') + "/SFUSERS.DAT";
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {" DRY RUN: \n"}},
      {"NOTHING WILL BE WRITTEN.", {" DRY RUN: NOTHING WILL BE WRITTEN.\n"}},
      // 69 characters fill a line; one more word goes on the next.
      {words_69, {" DRY RUN: " + words_69 + "\n"}},
      {words_69 + " c", {" DRY RUN: " + words_69 + "\n", " DRY RUN: c\n"}},
      // A 70th character that is not a space: the last word moves down whole.
      {words_69 + "c",
       {" DRY RUN: " + std::string(30, 'a') + "\n",
        " DRY RUN: " + std::string(38, 'b') + "c\n"}},
      // The spaces at a cut belong to neither line.
      {std::string(60, 'a') + "     " + std::string(20, 'b'),
       {" DRY RUN: " + std::string(60, 'a') + "\n",
        " DRY RUN: " + std::string(20, 'b') + "\n"}},
      // A word longer than a line is cut where the line is full.
      {"the user file is " + long_path,
       {" DRY RUN: the user file is\n", " DRY RUN: " + long_path.substr(0, 69) + "\n",
        " DRY RUN: " + long_path.substr(69, 69) + "\n",
        " DRY RUN: " + long_path.substr(138) + "\n"}},
      {std::string(70, 'x'),
       {" DRY RUN: " + std::string(69, 'x') + "\n", " DRY RUN: x\n"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = dry_run_lines(c.text);
    EXPECT_EQ(c.lines, lines) << c.text;
    expect_dry_run_lines(lines);
  }
}

TEST(DryRunLines, TheStopAtOpenLinesAreCutTheSameWay) {
  for (const std::string_view what : {"run", "undo"}) {
    // The sentence is written out unwrapped here and wrapped by dry_run_lines, so a change to the
    // wording or the cuts of stop_at_open_lines must agree with both.
    const std::string text = "SFUSERS.DAT cannot be written: a real " +
                             std::string(what) +
                             " would stop at its open, with \"ERROR OPENING FILE!!!\" "
                             "and status 4.";
    EXPECT_EQ(joined(dry_run_lines(text)), stop_at_open_lines(what)) << what;
  }
}

// A configuration of long texts: every line it gives fits, and nothing is lost.
TEST(DescribeConfig, EveryLineFitsAnEightyColumnScreen) {
  Config config = parse_config(
      "/srv/bbs/\r\nY\r\nY\r\nY\r\nQ\r\n3\r\n" + std::string(69, 'F') + "\r\n" +
      "Upload more, download more! Keep your ratio at 1:5 or better, please.\r\n"
      "x\r\n");
  // 5 + 100 + 12 = 117 characters, more than one line holds, so the path is bound to be split in
  // the output.
  const std::string path = "/srv/" + std::string(100, 'd') + "/SFUSERS.DAT";
  const std::vector<std::string> lines = describe_config(config, std::nullopt, path);
  expect_dry_run_lines(lines);
  std::string text;
  for (const std::string& line : lines) {
    // Drops the 10-byte prefix and the final newline, hence size() - 11, and glues the pieces
    // together so that a word cut in two can be found whole. Spaces dropped at a cut do not come
    // back, so the searches below use texts without spaces.
    text += line.substr(10, line.size() - 11);
  }
  EXPECT_NE(std::string::npos, text.find(path));
  // With its quotes the text is 71 characters, two more than a line takes, so this also covers a
  // quoted value that is split.
  EXPECT_NE(std::string::npos, text.find("'" + std::string(69, 'F') + "'"));
}

constexpr Levels kChecking{
    .checking_level = 20, .good_level = 30, .bad_level = 15, .ratio = 5};

TEST(DescribeOutcome, CountsOfAnyWidthFit) {
  // The largest signed 64-bit value, 19 digits, in every count. After "degrade" the first line
  // stands at 59 characters; a space and the next number would make 79, over the 69 allowed, so
  // the number moves down.
  const PreviewCounts huge{.upgraded = 9223372036854775807,
                           .degraded = 9223372036854775807,
                           .left = 9223372036854775807,
                           .exempt = 9223372036854775807};
  const std::vector<std::string> lines =
      describe_outcome({.levels = kChecking, .counts = huge},
                       {.fate = BulletinOutlook::Fate::kWritten, .lines = 99});
  expect_dry_run_lines(lines);
  EXPECT_EQ(
      " DRY RUN: a real run would upgrade 9223372036854775807 users, degrade\n"
      " DRY RUN: 9223372036854775807 and leave 9223372036854775807 at their level;\n"
      " DRY RUN: 9223372036854775807 exempt users passed over.\n"
      " DRY RUN: a real run would write VORDALE.BBS with 99 lines.\n",
      joined(lines));
  // With small counts the cut falls elsewhere: the text up to "their" is 64 characters, and "
  // level;" would bring it to 71. A bulletin that is not written is reported without a line count.
  EXPECT_EQ(
      " DRY RUN: a real run would upgrade 6 users, degrade 4 and leave 1 at their\n"
      " DRY RUN: level; 0 exempt users passed over.\n"
      " DRY RUN: a real run would not write VORDALE.BBS.\n",
      joined(describe_outcome(
          {.levels = kChecking,
           .counts = {.upgraded = 6, .degraded = 4, .left = 1, .exempt = 0}},
          {.fate = BulletinOutlook::Fate::kNotWritten, .lines = 0})));
}

// The warnings in full, each in its order, when every one of them holds.
TEST(PreviewWarnings, WordsOfEachWarning) {
  // All counts are zero, which brings the warning that no user holds the level. The warning about
  // more than half degraded needs a degraded user, so it cannot appear beside that one and gets
  // its own facts below.
  const PreviewFacts all{
      .levels = {.checking_level = 20, .good_level = 15, .bad_level = 30, .ratio = 0},
      .counts = {.upgraded = 0, .degraded = 0, .left = 0, .exempt = 0},
      .exemption = ExemptionList::kAskedButMissing,
      .scan = ScanCoverage::kWholeFile};
  EXPECT_EQ(
      " DRY RUN: WARNING: the good level 15 is below the bad level 30: users within\n"
      " DRY RUN: the ratio would get the lower level, users above it the higher. Were\n"
      " DRY RUN: good and bad swapped?\n"
      " DRY RUN: WARNING: a ratio of 0 is below every user's figure (never less than 1\n"
      " DRY RUN: download per upload): every user with transfers would go to the bad\n"
      " DRY RUN: level 30.\n"
      " DRY RUN: WARNING: no user holds level 20, so nothing would change. Is 20 the\n"
      " DRY RUN: level to scan?\n"
      " DRY RUN: WARNING: line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is\n"
      " DRY RUN: none: every user it would name (the sysop, co-sysops) would be judged\n"
      " DRY RUN: like any caller.\n",
      joined(preview_warnings(all)));

  PreviewFacts degraded = all;
  degraded.levels = {.checking_level = 20, .good_level = 30, .bad_level = 15, .ratio = 5};
  // Judged users are 1 + 10 + 0 = 11; the 3 exempt ones are not among them. 10 of 11 is more than
  // half.
  degraded.counts = {.upgraded = 1, .degraded = 10, .left = 0, .exempt = 3};
  degraded.exemption = ExemptionList::kLoaded;
  EXPECT_EQ(
      " DRY RUN: WARNING: 10 of the 11 users judged would be degraded, more than half.\n"
      " DRY RUN: Are the ratio and the levels right?\n",
      joined(preview_warnings(degraded)));

  PreviewFacts listing = all;
  // With all three levels equal the run is a listing: a ratio of 0 brings no warning, and the two
  // that remain speak of an empty listing and of users being listed instead of judged.
  listing.levels = {.checking_level = 20, .good_level = 20, .bad_level = 20, .ratio = 0};
  EXPECT_EQ(
      " DRY RUN: WARNING: no user holds level 20, so the listing is empty. Is 20 the\n"
      " DRY RUN: level to scan?\n"
      " DRY RUN: WARNING: line 2 of VORDALE.CFG asks for EXEMPT.TXT, but there is\n"
      " DRY RUN: none: every user it would name (the sysop, co-sysops) would be\n"
      " DRY RUN: listed.\n",
      joined(preview_warnings(listing)));
}

// Which warnings a run gets, in their order: how each one begins.
TEST(PreviewWarnings, EachWarningWhenItHolds) {
  struct Case {
    const char* what;
    // Filled by position in the cases: checking, good, bad, ratio. {20, 30, 15, 5} scans level 20,
    // with 30 as the good level and 15 as the bad.
    Levels levels;
    // Also by position: upgraded, degraded, left, exempt. The first three add up to the users
    // judged.
    PreviewCounts counts;
    ExemptionList exemption;
    // All-zero counts warn that nobody holds the level when the whole file was scanned. After an
    // early stop they prove nothing, since users not yet reached may hold it.
    ScanCoverage scan;
    std::vector<std::string> starts;
  };
  using enum ExemptionList;
  using enum ScanCoverage;
  // Many cases sit on a boundary. Good equal to bad passes, good below bad warns; ratio 1 passes,
  // 0 warns. 5 of 10 degraded is not more than half, 6 of 10 is, and 6 of 13 is not, because users
  // left at their level count. Two exempt users are enough to silence the warning about an empty
  // level.
  const std::vector<Case> cases = {
      {"a sound run", {20, 30, 15, 5}, {6, 4, 1, 2}, kLoaded, kWholeFile, {}},
      {"no list asked", {20, 30, 15, 5}, {6, 4, 1, 0}, kNotAsked, kWholeFile, {}},
      {"good below bad",
       {20, 15, 30, 5},
       {6, 4, 1, 0},
       kLoaded,
       kWholeFile,
       {"the good"}},
      {"good equals bad", {20, 30, 30, 5}, {6, 4, 1, 0}, kLoaded, kWholeFile, {}},
      {"ratio 0", {20, 30, 15, 0}, {0, 5, 6, 0}, kLoaded, kWholeFile, {"a ratio of 0"}},
      {"ratio negative",
       {20, 30, 15, -3},
       {0, 5, 6, 0},
       kLoaded,
       kWholeFile,
       {"a ratio of -3"}},
      {"ratio 1", {20, 30, 15, 1}, {6, 4, 1, 0}, kLoaded, kWholeFile, {}},
      {"nobody at the level",
       {21, 30, 15, 5},
       {0, 0, 0, 0},
       kNotAsked,
       kWholeFile,
       {"no user"}},
      {"only exempt users at the level",
       {21, 30, 15, 5},
       {0, 0, 0, 2},
       kLoaded,
       kWholeFile,
       {}},
      {"stopped before any user",
       {21, 30, 15, 5},
       {0, 0, 0, 0},
       kNotAsked,
       kStoppedEarly,
       {}},
      {"list missing",
       {20, 30, 15, 5},
       {6, 4, 1, 0},
       kAskedButMissing,
       kWholeFile,
       {"line 2"}},
      {"half degraded is not more",
       {20, 30, 15, 5},
       {5, 5, 0, 0},
       kLoaded,
       kWholeFile,
       {}},
      {"more than half",
       {20, 30, 15, 5},
       {4, 6, 0, 9},
       kLoaded,
       kWholeFile,
       {"6 of the 10"}},
      {"left users count as judged",
       {20, 30, 15, 5},
       {0, 6, 7, 0},
       kLoaded,
       kWholeFile,
       {}},
      {"one user, degraded",
       {20, 30, 15, 5},
       {0, 1, 0, 0},
       kLoaded,
       kWholeFile,
       {"1 of the 1 user "}},
      {"a listing with ratio 0", {20, 20, 20, 0}, {0, 0, 3, 0}, kLoaded, kWholeFile, {}},
      {"an empty listing",
       {20, 20, 20, 5},
       {0, 0, 0, 0},
       kAskedButMissing,
       kWholeFile,
       {"no user", "line 2"}},
      {"everything wrong",
       {20, 15, 30, -1},
       {0, 3, 1, 0},
       kAskedButMissing,
       kStoppedEarly,
       {"the good", "a ratio of -1", "line 2", "3 of the 4"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = preview_warnings({.levels = c.levels,
                                                             .counts = c.counts,
                                                             .exemption = c.exemption,
                                                             .scan = c.scan});
    expect_dry_run_lines(lines);
    std::vector<std::string> warnings;  // each warning's first line, after its head
    const std::string head = " DRY RUN: WARNING: ";
    for (const std::string& line : lines) {
      // A wrapped warning goes on in lines that have the prefix but not the word WARNING, so this
      // picks one entry per warning.
      if (line.starts_with(head)) {
        warnings.push_back(line.substr(head.size()));
      }
    }
    // Must stop the test on a mismatch, because the loop below indexes warnings by the positions
    // in starts. It also catches a warning that was not expected.
    ASSERT_EQ(c.starts.size(), warnings.size()) << c.what << ":\n" << joined(lines);
    for (size_t k = 0; k < c.starts.size(); ++k) {
      EXPECT_TRUE(warnings[k].starts_with(c.starts[k])) << c.what << ": " << warnings[k];
    }
  }
}

// The exemption lines no user's name matches: which lines are named, quoted whole
// with their blanks, and the count beyond the first ten.
TEST(ExemptionMatch, NamesEachLineThatMatchesNoUser) {
  struct Case {
    std::vector<std::string> lines;  // EXEMPT.TXT
    std::vector<std::string> names;  // the user file's names, any level
    std::vector<size_t> warned;      // the lines warned of
  };
  const std::vector<Case> cases = {
      {{"SYSOP"}, {"SYSOP"}, {}},
      {{"sysop"}, {"SySoP"}, {}},    // A to Z in either case
      {{"SYSOP "}, {"SYSOP"}, {1}},  // a trailing blank belongs to the line
      {{" SYSOP"}, {"SYSOP"}, {1}},  // so does a leading one
      {{"\x9a"
        "RGEN"},
       {"\x81"
        "rgen"},
       {1}},                          // Ü and ü are two letters
      {{"A", "B", "A"}, {"a"}, {2}},  // a line given twice matches twice
      {{""}, {"X"}, {1}},             // a blank line names an empty name
      {{"GONE", "HERE"}, {"HERE", "OTHER"}, {1}},
      {{"SYSOP"}, {}, {1}},  // an empty user file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    ExemptionMatch match;
    for (const std::string& line : c.lines) {
      // false says the line is given whole; true, used in the long-line test, marks one that was
      // cut, and its quote then ends in "...".
      match.add_line(line, false);
    }
    for (const std::string& name : c.names) {
      match.saw_name(name);
    }
    std::vector<std::string> expected;
    for (const size_t n : c.warned) {
      expected.push_back(" DRY RUN: WARNING: EXEMPT.TXT line " + std::to_string(n) +
                         " names no user, so it exempts nobody:\n");
      // Line numbers count from 1, hence n - 1. Each unmatched line yields two entries, the
      // warning and then the quote, indented by two more spaces.
      expected.push_back(" DRY RUN:   '" + c.lines[n - 1] + "'\n");
    }
    EXPECT_EQ(expected, match.warnings());
  }
}

// A control byte of the list is quoted as a name prints it: '?'.
TEST(ExemptionMatch, QuotesAControlByteAsANameDoes) {
  ExemptionMatch match;
  match.add_line("SYS\x1bOP\t", false);
  // The control bytes still count in the comparison: "SYSOP" does not match the line that holds
  // them, so the line is warned of and its quote can be checked.
  match.saw_name("SYSOP");
  const std::vector<std::string> lines = match.warnings();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(" DRY RUN:   'SYS?OP?'\n", lines[1]);
}

TEST(ExemptionMatch, ALongLineIsCutAndManyAreCounted) {
  ExemptionMatch match;
  // Kept to kQuoteKeep, as the preview reads the list: no name is that long.
  match.add_line(std::string(ExemptionMatch::kQuoteKeep, 'X'), true);
  // With the long line above, 13 lines match nobody. Ten are named with two entries each and the
  // other 3 are counted in one closing entry, 21 entries in all.
  for (int k = 0; k < 12; ++k) {
    match.add_line("GONE " + std::to_string(k), false);
  }
  // Made of the same letter as the cut line, yet no match for it: the long line is still the first
  // one quoted.
  match.saw_name(std::string(30, 'X'));
  const std::vector<std::string> lines = match.warnings();
  ASSERT_EQ(2 * ExemptionMatch::kMostNamed + 1, lines.size());
  EXPECT_EQ(" DRY RUN:   '" + std::string(ExemptionMatch::kQuoteKeep, 'X') + "...'\n",
            lines[1]);
  EXPECT_EQ(" DRY RUN: WARNING: and 3 more lines of EXEMPT.TXT that name no user.\n",
            lines.back());
  for (const std::string& line : lines) {
    // The + 1 allows for the newline, which size() includes here. The cut quote has to fit
    // together with its dots and quote marks.
    EXPECT_GE(kDryRunLineMax + 1, line.size()) << line;
  }
}

}  // namespace
}  // namespace vordale
