#include "run/preview.h"

namespace vordale {

namespace {

constexpr std::string_view kPrefix = " DRY RUN: ";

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
  if (text->empty()) {
    return name + " empty: ";
  }
  if (letters.find((*text)[0]) != std::string_view::npos) {
    return "";
  }
  return name + " " + quoted(*text) + " not understood: ";
}

// A yes/no line: Y or y means yes, N or n no, anything else no as well.
std::string yes_no(const Config& config, size_t line_number, bool yes,
                   std::string_view on, std::string_view off) {
  std::string line(kPrefix);
  line += default_note(config, line_number, "YyNn");
  line.append(yes ? on : off);
  return line + "\n";
}

std::string count_of(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

bool is_preview_word(std::string_view text) {
  return text == "-n" || text == "--dry-run";
}

std::vector<std::string> describe_config(const Config& config,
                                         const std::optional<ExemptList>& exempt,
                                         std::string_view user_file_path) {
  std::vector<std::string> lines;
  lines.push_back(std::string(kPrefix) + "the user file is " +
                  std::string(user_file_path) + "\n");

  std::string used = "EXEMPT.TXT is used but was not found, so every user is judged";
  if (exempt) {
    used = "EXEMPT.TXT is used, its " +
           count_of(static_cast<int64_t>(exempt->names.size()), "name is", "names are") +
           " passed over without a line";
  }
  lines.push_back(yes_no(config, 2, config.exempt_use, used,
                         "no exemption list, every user is judged"));
  lines.push_back(yes_no(config, 3, config.writefile_use,
                         "VORDALE.BBS is written at the end",
                         "VORDALE.BBS is not written"));
  lines.push_back(yes_no(config, 4, config.ulds_dlds,
                         "listings show the upload and download counts",
                         "listings show the levels only"));

  std::string zero(kPrefix);
  zero += default_note(config, 5, "NnDdUu") + "users without transfers ";
  switch (config.zero_to_zero) {
    case kZeroUnchanged:
      zero += "keep their level";
      break;
    case kZeroToGood:
      zero += "go to the good level";
      break;
    default:
      zero += "go to the bad level";
      break;
  }
  lines.push_back(zero + "\n");

  std::string footers(kPrefix);
  footers += default_note(config, 6, "0123");
  footers += config.outlines == 0
                 ? "no footer lines"
                 : count_of(config.outlines, "footer line", "footer lines") + ":";
  lines.push_back(footers + "\n");
  for (int16_t k = 0; k < config.outlines; ++k) {
    const std::string& text = config.bbs_lines[static_cast<size_t>(k)];
    size_t shown = text.find_last_not_of(' ');
    shown = shown == std::string::npos ? 0 : shown + 1;
    lines.push_back(std::string(kPrefix) + "footer line " + std::to_string(k + 1) + ": " +
                    quoted(text.substr(0, shown)) + "\n");
  }
  return lines;
}

std::vector<std::string> describe_outcome(const PreviewCounts& counts, bool listing,
                                          bool bulletin_on, bool interrupted,
                                          size_t bulletin_lines) {
  std::vector<std::string> lines;
  std::string changes(kPrefix);
  if (listing) {
    changes += "a listing changes no level: " +
               count_of(counts.left, "user listed", "users listed");
  } else {
    changes += "a real run would upgrade " + count_of(counts.upgraded, "user", "users") +
               ", degrade " + std::to_string(counts.degraded) + " and leave " +
               std::to_string(counts.left) + " at their level";
  }
  changes +=
      "; " + count_of(counts.exempt, "exempt user", "exempt users") + " passed over.\n";
  lines.push_back(changes);

  std::string bulletin(kPrefix);
  if (!bulletin_on) {
    bulletin += "a real run would not write VORDALE.BBS.\n";
  } else if (interrupted) {
    bulletin += "an interrupted run leaves VORDALE.BBS as it was.\n";
  } else {
    bulletin += "a real run would write VORDALE.BBS with " +
                count_of(static_cast<int64_t>(bulletin_lines), "line", "lines") + ".\n";
  }
  lines.push_back(bulletin);
  return lines;
}

}  // namespace vordale
