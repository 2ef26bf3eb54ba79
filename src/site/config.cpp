/*
 * Turns the lines of VORDALE.CFG into a Config, from bytes in memory or through the host, both
 * ways feeding one collector. It stores lines as they arrive and answers whether it needs another,
 * which ends the reading early. The options get their meaning only once the reading is over, so a
 * short file takes the same defaults as blank lines.
 */
#include "site/config.h"

#include "site/text_file.h"
#include "text/dos_text.h"

namespace vordale {

namespace {

char first_char(const std::string& line) {
  return line.empty() ? '\0' : line[0];
}

bool is_yes(const std::string& line) {
  const char c = first_char(line);
  return c == 'Y' || c == 'y';
}

ZeroTransfer zero_transfer_policy(const std::string& line) {
  switch (first_char(line)) {
    case 'N':
    case 'n':
      return ZeroTransfer::kKeepLevel;
    case 'U':
    case 'u':
      return ZeroTransfer::kToGoodLevel;
    default:  // D, d and anything unrecognised
      return ZeroTransfer::kToBadLevel;
  }
}

// A digit above 3 counts as 0, not as 3: "5" gives no footer, "25" gives two. The result thus
// never exceeds the size of `bbs_lines`.
int16_t footer_count(const std::string& line) {
  const char c = first_char(line);
  return c >= '0' && c <= '3' ? static_cast<int16_t>(c - '0') : int16_t{0};
}

}  // namespace

namespace {

// Builds the configuration from its lines as they come.
class ConfigLines {
 public:
  // Takes line `index` (from 0); false once no more lines are needed.
  bool take(std::string_view text, bool longer) {
    const size_t index = seen_++;
    const std::string line(text);
    if (index == 0) {
      config_.filepath = line;
      config_.filepath_too_long = longer;
    } else if (index <= 5) {
      config_.option_lines[index - 1] = line;
    } else {
      // The index stays at 8 or below, since wanted() is at most 6 + 3 and the reading stops
      // there.
      config_.bbs_lines[index - 6] = line.substr(0, kFooterWidth);
    }
    return seen_ < wanted();
  }

  // Lines missing at the end of the file read as empty ones.
  Config finish() {
    config_.filename = config_.filepath + std::string(kUserFileName);
    const auto option = [this](size_t k) -> std::string {
      return config_.option_lines[k].value_or("");
    };
    config_.exempt_use = is_yes(option(0));
    config_.writefile_use = is_yes(option(1));
    config_.ulds_dlds = is_yes(option(2));
    config_.zero_to_zero = zero_transfer_policy(option(3));
    config_.outlines = footer_count(option(4));
    for (size_t k = static_cast<size_t>(config_.outlines); k < config_.bbs_lines.size();
         ++k) {
      config_.bbs_lines[k].clear();
    }
    return config_;
  }

 private:
  // Line 6 says how many footer lines follow it.
  size_t wanted() const {
    if (seen_ < 6) {
      return kConfigMaxLines;
    }
    return 6 + static_cast<size_t>(footer_count(config_.option_lines[4].value_or("")));
  }

  Config config_;
  size_t seen_ = 0;
};

}  // namespace

Config parse_config(std::string_view bytes) {
  ConfigLines lines;
  DosLineSplitter splitter(kConfigLineKeep, [&lines](std::string_view text, bool longer) {
    return lines.take(text, longer);
  });
  if (splitter.take(bytes)) {
    // Hands over a last line that has no LF.
    splitter.finish();
  }
  return lines.finish();
}

Result<Config> read_config(FileSystem& files) {
  ConfigLines lines;
  const TextFileRead read = read_dos_lines(
      files, std::string(kConfigFileName), kConfigLineKeep,
      [&lines](std::string_view text, bool longer) { return lines.take(text, longer); });
  if (!read.status.ok()) {
    return read.status;
  }
  Config config = lines.finish();
  config.owner = read.owner;
  return config;
}

}  // namespace vordale
