/*
 * Turns a readable user list into a binary file of fixed-size records. Text goes through
 * parse_user_list, which gives a UserList or the first error found, and build_user_file then
 * writes that list record by record through encode_record. random_board makes the same kind of
 * UserList without any text, so its result can go straight to build_user_file. The byte positions
 * of the fields are set in encode_record alone.
 */
#include "tools/mkusers/user_list.h"

#include <charconv>
#include <cstdio>

namespace vordale::mkusers {

namespace {

constexpr size_t kRecordSize = 315;

// Counting '\r' as blank lets lists with CRLF line ends parse like those with plain LF.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Splits a line into fields at '|' outside quotes, undoing escapes. A quoted field
// is kept exactly; others are trimmed.
std::optional<std::vector<std::string>> split_fields(std::string_view line,
                                                     std::string& error) {
  std::vector<std::string> fields;
  size_t i = 0;
  // Each pass reads one field and ends with i at a '|' or at the end of the line. A line that ends
  // in '|' therefore yields one more, empty field.
  for (;;) {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    std::string field;
    bool quoted = i < line.size() && line[i] == '"';
    if (quoted)
      ++i;
    size_t trim_to = 0;  // for an unquoted field: the length without trailing blanks
    for (;;) {
      if (i == line.size()) {
        if (quoted) {
          error = "unterminated quote";
          return std::nullopt;
        }
        break;
      }
      const char c = line[i];
      if (quoted && c == '"') {
        ++i;
        while (i < line.size() && is_blank(line[i]))
          ++i;
        if (i < line.size() && line[i] != '|') {
          error = "text after a closing quote";
          return std::nullopt;
        }
        break;
      }
      if (!quoted && c == '|')
        break;
      // A backslash that is the last character of the line has nothing to escape and is kept as an
      // ordinary character.
      if (c == '\\' && i + 1 < line.size()) {
        const char e = line[i + 1];
        // Both digits must be present and valid: \x41 gives 4 * 16 + 1 = 65. Otherwise the escape
        // falls to the branch below, which stores a plain 'x'.
        if (e == 'x' && i + 3 < line.size() && hex_value(line[i + 2]) >= 0 &&
            hex_value(line[i + 3]) >= 0) {
          field.push_back(
              static_cast<char>(hex_value(line[i + 2]) * 16 + hex_value(line[i + 3])));
          i += 4;
        } else {
          field.push_back(e);
          i += 2;
        }
        // An escaped character counts as content even if it is blank, so an unquoted field ending
        // in \x20 keeps that space.
        trim_to = field.size();
        continue;
      }
      field.push_back(c);
      if (!is_blank(c))
        trim_to = field.size();
      ++i;
    }
    if (!quoted)
      field.resize(trim_to);
    fields.push_back(std::move(field));
    if (i == line.size())
      return fields;
    ++i;  // the '|'
  }
}

template <typename T>
bool parse_number(std::string_view text, T& value) {
  // from_chars takes no leading blanks or '+', so both are removed first. It also reports values
  // that don't fit T, such as 40000 for an int16_t, and the check on end rejects leftovers as in
  // "12x".
  text = trim(text);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Writes the lowest byte first whatever the host's byte order: 300 with width 2 becomes 2C 01.
void put_le(std::string& bytes, size_t offset, uint32_t value, int width) {
  for (int k = 0; k < width; ++k) {
    bytes[offset + static_cast<size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

// The arithmetic is unsigned so that it wraps instead of overflowing. Record 1 starts with 37 + 0
// + 65 = 102, and its next byte is 11 higher.
char pattern_byte(int64_t number, size_t offset) {
  return static_cast<char>((static_cast<uint64_t>(number) * 37 + offset * 11 + 0x41) &
                           0xFF);
}

}  // namespace

ParseResult parse_user_list(std::string_view text) {
  UserList list;
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack a '\n'. Without this test npos + 1 would wrap to 0 and the same text
    // would be read forever.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    const std::string_view bare = trim(line);
    const auto fail = [&](const std::string& why) {
      return ParseResult{std::nullopt,
                         "line " + std::to_string(line_number) + ": " + why};
    };
    if (bare.empty() || bare.front() == '#')
      continue;
    // A nonzero partial_bytes doubles as the "already seen" flag, which works because a count of 0
    // is rejected below. Blank lines and comments may still follow.
    if (list.partial_bytes != 0)
      return fail("nothing may come after !partial");
    if (bare.starts_with("!partial")) {
      if (!parse_number(bare.substr(8), list.partial_bytes) || list.partial_bytes == 0 ||
          list.partial_bytes >= kRecordSize) {
        return fail("!partial takes 1 to 314 bytes");
      }
      continue;
    }
    std::string error;
    const auto fields = split_fields(line, error);
    if (!fields)
      return fail(error);
    if (fields->size() < 4)
      return fail("expected name | level | uploads | downloads");
    ListedUser user;
    user.name = (*fields)[0];
    // The limit applies after escapes are undone, so \x41 counts as one byte.
    if (user.name.size() > 30)
      return fail("a name holds at most 30 bytes");
    if (!parse_number((*fields)[1], user.level))
      return fail("bad level");
    if (!parse_number((*fields)[2], user.uploads))
      return fail("bad uploads");
    if (!parse_number((*fields)[3], user.downloads))
      return fail("bad downloads");
    // If len= is given more than once, the last one wins.
    for (size_t f = 4; f < fields->size(); ++f) {
      const std::string_view extra = (*fields)[f];
      int len = 0;
      if (!extra.starts_with("len=") || !parse_number(extra.substr(4), len) ||
          len < -128 || len > 255) {
        return fail("unknown field '" + std::string(extra) + "'");
      }
      user.name_len = len;
    }
    list.users.push_back(std::move(user));
  }
  return ParseResult{std::move(list), {}};
}

std::string encode_record(const ListedUser& user, int64_t number) {
  // The pattern goes in first and the fields overwrite it, so the bytes behind a short name keep
  // the pattern.
  std::string bytes(kRecordSize, '\0');
  for (size_t i = 0; i < kRecordSize; ++i) {
    bytes[i] = pattern_byte(number, i);
  }
  // Masking lets signed and unsigned spellings meet: len=-1 and len=255 both store FF.
  const int len = user.name_len.value_or(static_cast<int>(user.name.size()));
  bytes[0] = static_cast<char>(len & 0xFF);
  // Replaces exactly as many bytes as it inserts, so the record keeps its size. The 30-byte limit
  // is checked in parse_user_list, not here.
  bytes.replace(1, user.name.size(), user.name);
  put_le(bytes, 114, static_cast<uint16_t>(user.level), 2);
  put_le(bytes, 116, static_cast<uint32_t>(user.uploads), 4);
  put_le(bytes, 120, static_cast<uint32_t>(user.downloads), 4);
  return bytes;
}

std::string build_user_file(const UserList& list) {
  std::string file;
  file.reserve(list.users.size() * kRecordSize + list.partial_bytes);
  int64_t number = 0;
  for (const ListedUser& user : list.users) {
    file += encode_record(user, ++number);
  }
  // The tail is the start of the record that would come next, with an empty name and zero counts.
  // Two users and 10 partial bytes give 2 * 315 + 10 = 640 bytes.
  const std::string tail = encode_record(ListedUser{}, number + 1);
  file.append(tail, 0, list.partial_bytes);
  return file;
}

// count must not be negative, since it is cast to size_t for reserve, and level needs room for 30
// more within int16_t.
UserList random_board(int64_t count, uint64_t seed, int16_t level) {
  // splitmix64: small, fast and the same everywhere.
  uint64_t state = seed;
  const auto next = [&state]() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  UserList list;
  list.users.reserve(static_cast<size_t>(count));
  for (int64_t n = 1; n <= count; ++n) {
    ListedUser user;
    char name[32];
    std::snprintf(name, sizeof name, "USER %lld", static_cast<long long>(n));
    user.name = name;
    // One draw per user feeds all the choices below, so a larger count with the same seed and
    // level begins with the same users.
    const uint64_t r = next();
    user.level =
        (r & 1) != 0 ? level : static_cast<int16_t>(level + 10 + (r >> 1) % 3 * 10);
    switch ((r >> 8) % 8) {
      case 0:  // no transfers at all
        break;
      case 1:  // downloads only
        user.downloads = static_cast<int32_t>((r >> 16) % 12);
        break;
      // Uploads run from 1 to 200 and the factor from 0 to 10, so downloads reach 2000 at most.
      default:  // uploads with downloads on either side of 5 per upload
        user.uploads = static_cast<int32_t>(1 + (r >> 16) % 200);
        user.downloads =
            static_cast<int32_t>(user.uploads * static_cast<int32_t>((r >> 32) % 11));
        break;
    }
    list.users.push_back(std::move(user));
  }
  return list;
}

}  // namespace vordale::mkusers
