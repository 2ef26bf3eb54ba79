#include "run/command_line.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

// The range is judged by the value and not by the count of digits, so "+032767" passes at the
// upper end. Both ends of int16_t are themselves accepted.
TEST(ParseWholeNumber, AcceptsWholeNumbersAsWritten) {
  const std::vector<std::pair<std::string, int16_t>> cases = {
      {"20", 20},
      {"0", 0},
      {"-0", 0},
      {"+30", 30},
      {"-5", -5},
      {"0015", 15},                            // leading zeros are fine
      {"000000000000000000000000000020", 20},  // however many
      {" 20 ", 20},
      {" \t\n\v\f\r42 \t\n\v\f\r", 42},  // C's white space on both sides
      {"32767", 32767},
      {"-32768", -32768},
      {"+032767", 32767},
  };
  for (const auto& [text, value] : cases) {
    // The expected value is wrapped in an optional so that a refusal cannot pass for zero: "-0"
    // must give an optional that holds 0, not an empty one.
    EXPECT_EQ(std::optional<int16_t>(value), parse_whole_number(text))
        << "'" << text << "'";
  }
}

// A number out of range is refused, neither clamped nor wrapped: cut to 16 bits, "65536" would
// turn into 0 and "32768" into -32768. The NUL case needs its explicit length, or the string would
// end at "4" and be a valid number. The "\xa0" before "42" is a literal of its own because a hex
// escape would take the digits in as well.
TEST(ParseWholeNumber, RefusesWhatIsNoWholeNumber) {
  const std::vector<std::string> refused = {
      "abc",
      "20x",  // trailing letters
      "5.5",
      "1e3",
      "0x1F",
      "2 0",  // a space inside
      "",
      " ",
      "-",
      "+",
      "+-5",
      "--5",
      "- 5",  // nothing between the sign and the digits
      "32768",
      "-32769",
      "65536",
      "99999999999999999999",
      "-123456789012345678901234567890",
      "\xa0"
      "42",  // a byte that is no C white space
      "42\xa0",
      std::string("4\0", 2),  // an argument with a NUL in it
      "\xd9\xa3",             // a digit of another script
      "--help",
      "-n",
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(std::nullopt, parse_whole_number(text)) << "'" << text << "'";
  }
}

// Turns the kind into a word so that a failed comparison prints a readable name. The switch has no
// default label, which lets compilers warn when a new kind has no case here.
std::string kind_name(CommandKind kind) {
  switch (kind) {
    case CommandKind::kRun:
      return "run";
    case CommandKind::kPreview:
      return "preview";
    case CommandKind::kUndo:
      return "undo";
    case CommandKind::kPreviewUndo:
      return "preview-undo";
    case CommandKind::kHelp:
      return "help";
    case CommandKind::kVersion:
      return "version";
    case CommandKind::kUsage:
      return "usage";
  }
  return "?";
}

TEST(ParseCommandLine, KindAndFirstBadArgument) {
  struct Case {
    std::vector<std::string> args;
    CommandKind kind;
    int bad_argument;
  };
  using enum CommandKind;
  const std::vector<Case> cases = {
      {{"20", "30", "15", "5"}, kRun, 0},
      {{" 20 ", "+30", "0015", "-5"}, kRun, 0},
      {{"-n", "20", "30", "15", "5"}, kPreview, 0},
      {{"--dry-run", "20", "30", "15", "5"}, kPreview, 0},
      {{"--undo"}, kUndo, 0},
      {{"-n", "--undo"}, kPreviewUndo, 0},
      {{"--dry-run", "--undo"}, kPreviewUndo, 0},
      {{"--help"}, kHelp, 0},
      {{"-h"}, kHelp, 0},
      {{"/?"}, kHelp, 0},
      {{"--version"}, kVersion, 0},
      {{"-V"}, kVersion, 0},
      // Words are matched exactly, and only alone.
      {{"--HELP"}, kUsage, 0},
      {{"-H"}, kUsage, 0},
      {{"--help "}, kUsage, 0},
      {{"--Version"}, kUsage, 0},
      {{"--UNDO"}, kUsage, 0},
      {{"help"}, kUsage, 0},
      {{"-?"}, kUsage, 0},
      {{""}, kUsage, 0},
      {{"-n"}, kUsage, 0},
      {{"--dry-run=yes", "20", "30", "15"}, kUsage, 1},  // no preview word: a bad number
      {{"--undo", "-n"}, kUsage, 0},
      {{"-n", "--undo", "20"}, kUsage, 0},
      {{"--undo", "20", "30", "15"}, kUsage, 1},
      {{"--help", "30", "15", "5"}, kUsage, 1},
      {{"--version", "--help"}, kUsage, 0},
      {{"-n", "--help"}, kUsage, 0},
      {{"-n", "--version"}, kUsage, 0},
      // The number of arguments.
      {{}, kUsage, 0},
      {{"20", "30", "15"}, kUsage, 0},
      {{"20", "30", "15", "5", "1"}, kUsage, 0},
      {{"-n", "20", "30", "15"}, kUsage, 0},
      {{"-n", "20", "30", "15", "5", "1"}, kUsage, 0},
      {{"20", "30", "15", "5", "-n"}, kUsage, 0},
      // Four arguments, one of them no whole number: the first such is named.
      {{"abc", "30", "15", "5"}, kUsage, 1},
      {{"20", "30x", "1.5", "5"}, kUsage, 2},
      {{"20", "30", "", "5"}, kUsage, 3},
      {{"20", "30", "15", "-n"}, kUsage, 4},  // the preview word put last
      {{"20", "30", "15", "32768"}, kUsage, 4},
      {{"-n", "20", "30", "15", "5.5"}, kUsage, 4},  // after the preview word too
      {{"-n", "-n", "20", "30", "15"}, kUsage, 1},
      {{"--dry-run=yes", "20", "30", "15", "5"}, kUsage, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) {
      shown += "[" + a + "]";
    }
    const Command command = parse_command_line(c.args);
    EXPECT_EQ(kind_name(c.kind), kind_name(command.kind)) << shown;
    EXPECT_EQ(c.bad_argument, command.bad_argument) << shown;
  }
}

// The word a refused command line names on standard error: the first argument that
// is no number where a number stands, or none when only the count is wrong.
TEST(ParseCommandLine, TheStrayWord) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> word;
  };
  const std::vector<Case> cases = {
      {{"20", "30", "15", "5", "-n"}, "-n"},  // the preview word put last
      {{"--dryrun", "20", "30", "15", "5"}, "--dryrun"},
      {{"-v"}, "-v"},
      {{"--HELP"}, "--HELP"},
      {{"-n"}, "-n"},  // the preview word with nothing to preview
      {{""}, ""},
      {{"abc", "30", "15", "5"}, "abc"},  // beside the bad-number line
      {{"20", "30x", "1.5", "5"}, "30x"},
      {{"-n", "20", "30", "15", "5.5"}, "5.5"},
      {{"-n", "--undo", "20"}, "--undo"},
      {{"--undo", "-n"}, "--undo"},
      {{"20", "30", "abc"}, "abc"},  // a word, though the count is wrong too
      // Only the count is wrong: no word to name.
      {{}, std::nullopt},
      {{"20"}, std::nullopt},
      {{"20", "30", "15"}, std::nullopt},
      {{"20", "30", "15", "5", "1"}, std::nullopt},
      {{"-n", "20", "30", "15"}, std::nullopt},
      // Taken: nothing stray.
      {{"20", "30", "15", "5"}, std::nullopt},
      {{"-n", "--undo"}, std::nullopt},
      {{"-V"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) {
      shown += "[" + a + "]";
    }
    EXPECT_EQ(c.word, parse_command_line(c.args).stray_word) << shown;
  }
}

TEST(StrayWordReason, SaysWhatTheWordIsAndPointsAtHelp) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-n", "an option, but not in this place (see vordale --help)"},
      {"--undo", "an option, but not in this place (see vordale --help)"},
      {"-V", "an option, but not in this place (see vordale --help)"},
      {"--dryrun", "no such option (see vordale --help)"},
      {"-v", "no such option (see vordale --help)"},
      {"/x", "no such option (see vordale --help)"},
      {"abc", "not a whole number from -32768 to 32767 (see vordale --help)"},
      {"-5x", "not a whole number from -32768 to 32767 (see vordale --help)"},
      {"-", "not a whole number from -32768 to 32767 (see vordale --help)"},
  };
  for (const auto& [word, reason] : cases) {
    EXPECT_EQ(reason, stray_word_reason(word)) << word;
  }
}

// The four numbers keep the order in which they were typed, and a preview word takes no slot:
// after "-n" the array starts with 20. The "-5" at the end is read as a number although it begins
// with a dash.
TEST(ParseCommandLine, NumbersInTheirOrder) {
  const std::vector<std::string> run = {"-32768", "+30", " 0015\t", "32767"};
  const std::array<int16_t, 4> expected = {-32768, 30, 15, 32767};
  EXPECT_EQ(expected, parse_command_line(run).numbers);
  const std::vector<std::string> preview = {"-n", "20", "30", "15", "-5"};
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ((std::array<int16_t, 4>{20, 30, 15, -5}),
            parse_command_line(preview).numbers);
}

// Every line of a text with "\n" line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  // What follows the last "\n" is added even when it is empty, so "a\n" gives "a" and "".
  lines.push_back(text.substr(start));
  return lines;
}

TEST(HelpScreen, TheUsageScreenThenTheOptions) {
  const std::string padded = std::string("1.20") + std::string(26, ' ');
  const std::string help = help_screen(padded);
  const std::string usage = usage_screen(padded);
  ASSERT_TRUE(help.starts_with(usage));
  const std::string options = help.substr(usage.size());
  EXPECT_EQ(
      "\n Options of this version:\n"
      "\n vordale -n level good bad ratio    Preview: shows the run, writes nothing"
      "\n                                    (--dry-run may stand for -n)"
      "\n vordale --undo                     Takes the last run's level changes back"
      "\n vordale -n --undo                  Shows what --undo would do, writes nothing"
      "\n vordale --wait=SECONDS ...         Waits at most this long for another run"
      "\n                                    (before the numbers or --undo; status 8)"
      "\n vordale --version                  Shows the version (also -V)"
      "\n vordale --help                     Shows this screen (also -h or /?)\n",
      options);
  for (const std::string& line : lines_of(help)) {
    EXPECT_GE(79u, line.size()) << line;
  }
}

// The build's one version reaches --version and, padded, the screens and bulletin.
TEST(VersionText, OneLineWithTheBuildsVersion) {
  // The version is spelled out here and in the next check, so both change whenever the build's
  // version does.
  EXPECT_EQ("vordale 1.20\n", version_text());
  EXPECT_EQ("1.20" + std::string(26, ' '), padded_version());
}

TEST(BadNumberLine, NamesTheArgument) {
  EXPECT_EQ(" ERROR: ARGUMENT 1 IS NOT A WHOLE NUMBER FROM -32768 TO 32767!\n",
            bad_number_line(1));
  EXPECT_EQ(" ERROR: ARGUMENT 4 IS NOT A WHOLE NUMBER FROM -32768 TO 32767!\n",
            bad_number_line(4));
}

}  // namespace
}  // namespace vordale

namespace vordale {
namespace {

// `--wait=SECONDS` stands first, before the numbers, the preview or `--undo`; it
// is never an answer's word and never stands twice.
TEST(ParseCommandLine, TheWaitsLimit) {
  struct Case {
    std::vector<std::string> args;
    CommandKind kind;
    std::optional<int64_t> wait;
  };
  const Case cases[] = {
      {{"--wait=60", "20", "30", "15", "5"}, CommandKind::kRun, 60},
      {{"--wait=0", "--undo"}, CommandKind::kUndo, 0},
      {{"--wait=2147483647", "-n", "--undo"}, CommandKind::kPreviewUndo, 2147483647},
      {{"--wait=5", "-n", "20", "30", "15", "5"}, CommandKind::kPreview, 5},
      {{"20", "30", "15", "5"}, CommandKind::kRun, std::nullopt},
      {{"--wait=2147483648", "--undo"}, CommandKind::kUsage, std::nullopt},  // too long
      {{"--wait=", "--undo"}, CommandKind::kUsage, std::nullopt},
      {{"--wait=-1", "--undo"}, CommandKind::kUsage, std::nullopt},
      {{"--wait=1s", "--undo"}, CommandKind::kUsage, std::nullopt},
      {{"--wait=1", "--wait=1", "--undo"}, CommandKind::kUsage, std::nullopt},
      {{"--wait=1", "--help"}, CommandKind::kUsage, std::nullopt},
      {{"--wait=1"}, CommandKind::kUsage, std::nullopt},
      {{"20", "30", "15", "5", "--wait=1"}, CommandKind::kUsage, std::nullopt},
      {{"--undo", "--wait=1"}, CommandKind::kUsage, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) {
      words += a + " ";
    }
    const Command command = parse_command_line(c.args);
    EXPECT_EQ(c.kind, command.kind) << words;
    EXPECT_EQ(c.wait, command.wait_seconds) << words;
  }
}

}  // namespace
}  // namespace vordale
