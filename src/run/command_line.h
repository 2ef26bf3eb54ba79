// The command line: VORDALE level good bad ratio with its four whole numbers, the
// words this program adds (the preview, the undo, help and version), and the texts
// they answer with, the build's version among them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vordale {

// The lowest and highest number an argument may give.
inline constexpr int32_t kArgumentMin = -32768;
inline constexpr int32_t kArgumentMax = 32767;

// A whole number as written: C white space around it (space, TAB, LF, VT, FF, CR),
// one optional sign, then ASCII digits only, from kArgumentMin to kArgumentMax
// (leading zeros are fine). Anything else is no number: nullopt.
std::optional<int16_t> parse_whole_number(std::string_view text);

// The words that ask for a preview, as the first argument: -n or --dry-run.
bool is_preview_word(std::string_view text);

// Whether `text` is one of the words of this program's command line, wherever it
// belongs: the preview words, --undo, --help, -h, /?, --version and -V.
bool is_option_word(std::string_view text);

enum class CommandKind {
  kRun,          // level good bad ratio
  kPreview,      // -n (or --dry-run) level good bad ratio
  kUndo,         // --undo
  kPreviewUndo,  // -n --undo
  kHelp,         // --help, -h or /?
  kVersion,      // --version or -V
  kUsage,        // anything else: the usage screen, status 1
};

struct Command {
  CommandKind kind = CommandKind::kUsage;
  std::array<int16_t, 4> numbers{};  // level, good, bad, ratio for kRun/kPreview
  // N (1..4) when the usage screen is shown because argument N is not a whole
  // number; 0 otherwise.
  int bad_argument = 0;
  // The first argument that is neither a whole number nor an option word in its
  // place, when it is why the usage screen is shown (also beside bad_argument);
  // nullopt when the usage screen is for the count of arguments alone.
  std::optional<std::string> stray_word;
  // `--wait=SECONDS` before the numbers or `--undo`: how long to wait at most for
  // another run's lock; nullopt: as long as it takes.
  std::optional<int64_t> wait_seconds;
};

// The word that limits the wait for another run: "--wait=SECONDS".
inline constexpr std::string_view kWaitWord = "--wait=";
// The longest wait the word may ask for.
inline constexpr int64_t kMaxWaitSeconds = 2147483647;

// SECONDS of "--wait=SECONDS": ASCII digits only, from 0 to kMaxWaitSeconds.
std::optional<int64_t> parse_wait_seconds(std::string_view word);

// What the arguments after the program name ask for. The preview word counts only
// first; the other words only as the single argument (after the preview word for
// --undo), exactly as written. Four arguments (after the preview word, if any) must
// each be a whole number: the first that is not is named in `bad_argument`, counted
// from 1 among the four. Every argument that is no number where a number stands is
// a stray word, the first of them kept in `stray_word`.
Command parse_command_line(std::span<const std::string> args);

// What is wrong with a stray word, for its line on standard error ("vordale: 'WORD':
// REASON"): an option out of its place, a word like an option that is none, or a
// word that is no whole number; each points at --help.
std::string stray_word_reason(std::string_view word);

// The width the version is padded to on the usage screen, the console's banner and
// the bulletin's header.
inline constexpr size_t kVersionWidth = 30;

// The build's version (build::kVersion), padded to kVersionWidth characters.
std::string padded_version();

// The usage screen, with "\n" line ends; `version` is the padded version text.
std::string usage_screen(std::string_view version);

// The usage screen followed by the options this program adds.
std::string help_screen(std::string_view padded_version);

// The answer to --version: "vordale 1.20\n" with the build's version.
std::string version_text();

// The line after the usage screen when argument `n` (1..4) is no whole number.
std::string bad_number_line(int n);

}  // namespace vordale
