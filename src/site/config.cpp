#include "site/config.h"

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

int16_t zero_transfer_policy(const std::string& line) {
  switch (first_char(line)) {
    case 'N':
    case 'n':
      return kZeroUnchanged;
    case 'U':
    case 'u':
      return kZeroToGood;
    default:  // D, d and anything unrecognised
      return kZeroToBad;
  }
}

int16_t footer_count(const std::string& line) {
  const char c = first_char(line);
  return c >= '0' && c <= '3' ? static_cast<int16_t>(c - '0') : int16_t{0};
}

}  // namespace

Config parse_config(std::string_view bytes) {
  DosLineReader reader(bytes);
  std::string line;
  Config config;

  // A line missing at the end of the file reads as an empty one.
  reader.read_line(config.filepath);
  config.filename = config.filepath + std::string(kUserFileName);

  // Lines 2 to 6: an option each.
  const auto option = [&reader, &line, &config](size_t k) -> const std::string& {
    if (reader.read_line(line)) {
      config.option_lines[k] = line;
    }
    return line;
  };
  config.exempt_use = is_yes(option(0));
  config.writefile_use = is_yes(option(1));
  config.ulds_dlds = is_yes(option(2));
  config.zero_to_zero = zero_transfer_policy(option(3));
  config.outlines = footer_count(option(4));

  for (int16_t k = 0; k < config.outlines; ++k) {
    reader.read_line(line);
    config.bbs_lines[static_cast<size_t>(k)] = line.substr(0, kFooterWidth);
  }
  return config;
}

std::optional<Config> read_config(FileSystem& files) {
  const std::optional<std::string> bytes =
      files.read_text_file(std::string(kConfigFileName), kConfigMaxLines);
  if (!bytes) {
    return std::nullopt;
  }
  return parse_config(*bytes);
}

}  // namespace vordale
