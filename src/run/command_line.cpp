#include "run/command_line.h"

#include <initializer_list>

#include "vordale/version.h"

namespace vordale {

namespace {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string spaces(size_t n) {
  return std::string(n, ' ');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string spaces_after(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) {
    out.append(width - out.size(), ' ');
  }
  return out;
}

bool is_help_word(std::string_view text) {
  return text == "--help" || text == "-h" || text == "/?";
}

bool is_version_word(std::string_view text) {
  return text == "--version" || text == "-V";
}

}  // namespace

bool is_preview_word(std::string_view text) {
  return text == "-n" || text == "--dry-run";
}

bool is_option_word(std::string_view text) {
  return is_preview_word(text) || is_help_word(text) || is_version_word(text) ||
         text == "--undo";
}

std::optional<int16_t> parse_whole_number(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_c_space(text[begin])) {
    ++begin;
  }
  // Stopping at begin leaves a blank text with begin == end, which the test after the sign then
  // refuses.
  while (end > begin && is_c_space(text[end - 1])) {
    --end;
  }
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) {
    return std::nullopt;  // empty, blank, or a sign alone
  }
  // The magnitude stops growing once it is past the range, so any count of digits
  // (leading zeros included) is read without overflow.
  int32_t magnitude = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!is_digit(text[i])) {
      return std::nullopt;
    }
    // Growth stops above 32768, so the magnitude reaches at most 32768 * 10 + 9 = 327689. The
    // digit check still runs on the characters that follow.
    if (magnitude <= kArgumentMax + 1) {
      magnitude = magnitude * 10 + (text[i] - '0');
    }
  }
  // The range is tested after the sign is applied because its two ends differ: -32768 is accepted,
  // 32768 is not.
  const int32_t value = negative ? -magnitude : magnitude;
  if (value < kArgumentMin || value > kArgumentMax) {
    return std::nullopt;
  }
  return static_cast<int16_t>(value);
}

std::optional<int64_t> parse_wait_seconds(std::string_view word) {
  if (!word.starts_with(kWaitWord)) {
    return std::nullopt;
  }
  const std::string_view digits = word.substr(kWaitWord.size());
  if (digits.empty() || digits.size() > 10) {
    return std::nullopt;
  }
  int64_t seconds = 0;
  for (const char c : digits) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kMaxWaitSeconds) {
    return std::nullopt;
  }
  return seconds;
}

Command parse_command_line(std::span<const std::string> args) {
  Command command;
  // The wait's limit stands first, before a run, a preview or an undo.
  if (!args.empty() && args[0].starts_with(kWaitWord)) {
    const std::optional<int64_t> seconds = parse_wait_seconds(args[0]);
    Command rest = parse_command_line(args.subspan(1));
    if (!seconds || rest.wait_seconds ||
        (rest.kind != CommandKind::kRun && rest.kind != CommandKind::kPreview &&
         rest.kind != CommandKind::kUndo && rest.kind != CommandKind::kPreviewUndo)) {
      if (!seconds || rest.wait_seconds) {
        rest.stray_word = rest.wait_seconds ? args[1] : args[0];
      }
      rest.kind = CommandKind::kUsage;
      rest.wait_seconds.reset();
      return rest;
    }
    rest.wait_seconds = seconds;
    return rest;
  }
  if (args.size() == 1) {
    const std::string& word = args[0];
    if (is_help_word(word)) {
      command.kind = CommandKind::kHelp;
    } else if (is_version_word(word)) {
      command.kind = CommandKind::kVersion;
    } else if (word == "--undo") {
      command.kind = CommandKind::kUndo;
    } else if (!parse_whole_number(word)) {
      command.stray_word = word;
    }
    return command;
  }
  const bool preview = !args.empty() && is_preview_word(args[0]);
  const std::span<const std::string> rest = preview ? args.subspan(1) : args;
  if (preview && rest.size() == 1 && rest[0] == "--undo") {
    command.kind = CommandKind::kPreviewUndo;
    return command;
  }
  for (size_t k = 0; k < rest.size(); ++k) {
    const std::optional<int16_t> number = parse_whole_number(rest[k]);
    if (!number) {
      if (rest.size() == command.numbers.size()) {
        command.bad_argument = static_cast<int>(k) + 1;
      }
      command.stray_word = rest[k];
      return command;
    }
    if (k < command.numbers.size()) {
      command.numbers[k] = *number;
    }
  }
  if (rest.size() != command.numbers.size()) {
    command.numbers = {};
    return command;
  }
  command.kind = preview ? CommandKind::kPreview : CommandKind::kRun;
  return command;
}

std::string stray_word_reason(std::string_view word) {
  if (is_option_word(word)) {
    return "an option, but not in this place (see vordale --help)";
  }
  const bool like_option =
      word.size() >= 2 && (word[0] == '-' || word[0] == '/') && !is_digit(word[1]);
  if (like_option) {
    return "no such option (see vordale --help)";
  }
  return "not a whole number from -32768 to 32767 (see vordale --help)";
}

std::string padded_version() {
  return spaces_after(build::kVersion, kVersionWidth);
}

std::string usage_screen(std::string_view version) {
  // Built by appending: each row starts on a new line and the glyph columns stand
  // under "level good bad ratio".
  std::string s;
  // The pieces are views, some of them into temporary strings such as spaces(20). Those live until
  // the end of the statement that calls row, and row copies them before it returns.
  const auto row = [&s](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      s.append(piece);
    }
  };
  const std::string sp4 = spaces(4);
  const std::string sp5 = spaces(5);
  const std::string sp9 = spaces(9);
  // The first glyph lands in column 12, under the middle of "level". One glyph and sp4 make 5
  // columns, so the next ones stand in 17, 22 and 27, under "good", "bad" and "ratio". A change to
  // the command row must keep these columns.
  std::string col = spaces(12);  // a new row, then the 11 spaces before the first glyph
  col[0] = '\n';
  row({"\n VORDALE Version ", version, spaces(16), "By Quendrasolix"});
  row({"\n", std::string(79, '-')});
  row({"\n\n Command Format is:\n"});
  row({"\n VORDALE level good bad ratio", spaces(20), "(EXAMPLE: VORDALE 20 30 15 5)"});
  row({col, "\x1e", sp4, "\x1e", sp4, "\x1e", sp4, "\x1e"});
  row({col, "\xb3", sp4, "\xb3", sp4, "\xb3", sp4, "\xc0 The Warning Ratio Desired"});
  row({col, "\xb3", sp4, "\xb3", sp4, "\xc0 The Level Desired For Users Who Violated"});
  // Nine spaces cover the place of a glyph that has ended, with the 4 spaces on each side of it.
  row({col, "\xb3", sp4, "\xb3", sp9, "The Warning Ratio"});
  row({col, "\xb3", sp4, "\xc0 The Level Desired For Users Who Did Not"});
  row({col, "\xb3", sp9, "Violate The Warning Ratio"});
  row({col, "\xc0 The Access Level You Want To Scan For Ratio"});
  row({"\n", spaces(16), "Voilations"});
  row({"\n\n", sp5,
       "All the above parameters MUST BE INCLUDED and be in NUMERIC FORM!!"});
  row({"\n", sp5, "NO WILDCARDS ARE ALLOWED!\n"});
  return s;
}

std::string help_screen(std::string_view padded_version) {
  std::string s = usage_screen(padded_version);
  s += "\n Options of this version:\n";
  s += "\n vordale -n level good bad ratio    Preview: shows the run, writes nothing";
  s += "\n                                    (--dry-run may stand for -n)";
  s += "\n vordale --undo                     Takes the last run's level changes back";
  s += "\n vordale -n --undo                  Shows what --undo would do, writes nothing";
  s += "\n vordale --wait=SECONDS ...         Waits at most this long for another run";
  s += "\n                                    (before the numbers or --undo; status 8)";
  s += "\n vordale --version                  Shows the version (also -V)";
  s += "\n vordale --help                     Shows this screen (also -h or /?)\n";
  return s;
}

std::string version_text() {
  return "vordale " + std::string(build::kVersion) + "\n";
}

std::string bad_number_line(int n) {
  // The limits are spelled out in the text, so it must change together with kArgumentMin and
  // kArgumentMax.
  return " ERROR: ARGUMENT " + std::to_string(n) +
         " IS NOT A WHOLE NUMBER FROM -32768 TO 32767!\n";
}

}  // namespace vordale
