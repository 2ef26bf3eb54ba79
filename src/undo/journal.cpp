/*
 * Writes and reads the text journal of a run's level changes and of the undos made from it.
 * JournalWriter puts the head in place first, then adds a RECORD line for each note and an end
 * line; the journal_..._text functions compose these and the undo lines. parse_journal reads the
 * same forms back in a fixed order and gives either the whole Journal or the number of the line
 * where it is damaged. Names, times and paths are escaped on the way out and unescaped on the way
 * in, so none of them can break a line.
 */
#include "undo/journal.h"

#include <algorithm>
#include <charconv>

#include "userfile/users.h"

namespace vordale {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRunPrefix = "RUN ";
constexpr std::string_view kNumbersPrefix = "NUMBERS ";
// The size line begins with this text too, so the two are told apart by their place in the head,
// not by their prefix.
constexpr std::string_view kPathPrefix = "USER FILE ";
constexpr std::string_view kSizePrefix = "USER FILE SIZE ";
constexpr std::string_view kRecordPrefix = "RECORD ";
// Starts with the quote that closes the name, so finding this word also finds the name's end.
constexpr std::string_view kLevelWord = "\" LEVEL ";
constexpr std::string_view kToWord = " TO ";
constexpr std::string_view kRunEnded = "RUN ENDED";
constexpr std::string_view kRunStopped = "RUN STOPPED";
// The space at the end keeps this prefix from matching an UNDONE line.
constexpr std::string_view kUndoPrefix = "UNDO ";
constexpr std::string_view kPutBackPrefix = "PUT BACK ";
constexpr std::string_view kUndonePrefix = "UNDONE ";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// CR and LF fall under 0x20, so an escaped text cannot hold a line end. The backslash is escaped
// to keep reading unambiguous. A double quote is left as it is, because parse_record_line looks
// for the last closing quote. Bytes from 0x80 up pass unchanged.
bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '\\';
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      out += "\\x";
      // A backslash, 0x5C, splits into 5 and 12 and comes out as \x5C. The byte is unsigned here,
      // since shifting a negative char would index outside the digits.
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

template <typename Int>
void append_number(std::string& out, Int value) {
  // The longest value, the lowest int64_t, takes 20 characters with its sign. to_chars writes no
  // ending NUL, so the text is appended by its end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Record 12 named ANN going from 10 to 20 gives RECORD 12 "ANN" LEVEL 10 TO 20 and a CR LF.
// parse_record_line takes this form apart, so the two must change together.
void append_record_line(std::string& out, int64_t record_number, std::string_view name,
                        int16_t old_level, int16_t new_level) {
  out += kRecordPrefix;
  append_number(out, record_number);
  out += " \"";
  append_escaped(out, name);
  out += kLevelWord;
  append_number(out, old_level);
  out += kToWord;
  append_number(out, new_level);
  out += kLineEnd;
}

// Gives -1 for anything that is no hex digit. Lower case is accepted in reading, although
// append_escaped writes upper case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The bytes an escaped text stands for; none when it holds a raw control byte or a
// "\" that is not "\xNN".
std::optional<std::string> unescape(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return std::nullopt;
    }
    if (byte != '\\') {
      bytes += text[i];
      continue;
    }
    // An escape takes four characters, so i + 3 must still lie inside the text; a cut-off one such
    // as \x4 at the end is refused.
    if (i + 3 >= text.size() || text[i + 1] != 'x') {
      return std::nullopt;
    }
    const int high = hex_value(text[i + 2]);
    const int low = hex_value(text[i + 3]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes += static_cast<char>(high * 16 + low);
    // Together with the loop's own step this passes over all four characters. For \x41 the digits
    // 4 and 1 give 65, the letter A.
    i += 3;
  }
  return bytes;
}

// A whole decimal number as the journal writes it: an optional "-", then digits.
template <typename Int>
std::optional<Int> parse_number(std::string_view text) {
  if (text.empty() || text[0] == '+') {
    return std::nullopt;
  }
  Int value{};
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: 70000 read as int16_t fails with an error, while "12 " parses well but
  // stops before the end.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr cuts the length to what is there, so a text shorter than the prefix compares unequal
  // instead of failing.
  return text.substr(0, prefix.size()) == prefix;
}

// Nothing after the prefix counts as damage, so a time or path written to the journal must hold at
// least one byte to be read back.
std::optional<std::string> parse_text(std::string_view line, std::string_view prefix) {
  if (!starts_with(line, prefix) || line.size() == prefix.size()) {
    return std::nullopt;
  }
  return unescape(line.substr(prefix.size()));
}

std::optional<std::array<int16_t, 4>> parse_numbers(std::string_view line) {
  if (!starts_with(line, kNumbersPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(kNumbersPrefix.size());
  std::array<int16_t, 4> numbers{};
  for (size_t k = 0; k < numbers.size(); ++k) {
    const size_t space = rest.find(' ');
    const bool last = k + 1 == numbers.size();
    // The first three numbers must have a space after them and the fourth must not, so three or
    // five numbers are refused. Two spaces in a row leave an empty number, which parse_number
    // refuses.
    if (last != (space == std::string_view::npos)) {
      return std::nullopt;
    }
    const std::optional<int16_t> value = parse_number<int16_t>(rest.substr(0, space));
    if (!value) {
      return std::nullopt;
    }
    numbers[k] = *value;
    rest = last ? std::string_view() : rest.substr(space + 1);
  }
  return numbers;
}

// The caller has already matched the RECORD prefix; this cuts it off by length without looking
// again.
std::optional<JournalLine> parse_record_line(std::string_view line) {
  std::string_view rest = line.substr(kRecordPrefix.size());
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  JournalLine parsed;
  const std::optional<int64_t> record = parse_number<int64_t>(rest.substr(0, space));
  if (!record || *record < 1) {
    return std::nullopt;
  }
  parsed.record_number = *record;
  rest = rest.substr(space + 1);
  // The name lies between the first quote and the last one, which the levels follow.
  const size_t level = rest.rfind(kLevelWord);
  // In "ANN" LEVEL 10 TO 20 the word is found at 4, and the name is the 3 characters from position
  // 1. A result of 0 means that the opening quote itself was matched and no closing one exists;
  // level - 1 would then wrap round. Searching from the back keeps a name that itself contains the
  // word whole.
  if (rest.empty() || rest[0] != '"' || level == std::string_view::npos || level == 0) {
    return std::nullopt;
  }
  std::optional<std::string> name = unescape(rest.substr(1, level - 1));
  // Measured after unescaping, so an escaped byte counts as one character of the name, not four.
  if (!name || name->size() > kNameWidth) {
    return std::nullopt;
  }
  parsed.name = std::move(*name);
  rest = rest.substr(level + kLevelWord.size());
  const size_t to = rest.find(kToWord);
  if (to == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int16_t> old_level = parse_number<int16_t>(rest.substr(0, to));
  const std::optional<int16_t> new_level =
      parse_number<int16_t>(rest.substr(to + kToWord.size()));
  // A record line has to state a change, so equal levels count as damage.
  if (!old_level || !new_level || *old_level == *new_level) {
    return std::nullopt;
  }
  parsed.old_level = *old_level;
  parsed.new_level = *new_level;
  return parsed;
}

// Where the journal's reading stands: each part may only follow the one before.
enum class Part { kRecords, kUndo, kUndone };

}  // namespace

std::string escape_journal_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped(out, bytes);
  return out;
}

// The five lines must keep this order: parse_journal expects each at its place and does not search
// for them.
std::string journal_head_text(const JournalHead& head) {
  std::string text(kJournalFirstLine);
  text += kLineEnd;
  text += kRunPrefix;
  append_escaped(text, head.local_time);
  text += kLineEnd;
  text += kNumbersPrefix;
  for (size_t k = 0; k < head.numbers.size(); ++k) {
    if (k > 0) {
      text += ' ';
    }
    append_number(text, head.numbers[k]);
  }
  text += kLineEnd;
  text += kPathPrefix;
  append_escaped(text, head.user_file_path);
  text += kLineEnd;
  text += kSizePrefix;
  append_number(text, head.user_file_size);
  text += kLineEnd;
  return text;
}

std::string journal_line_text(int64_t record_number, std::string_view name,
                              int16_t old_level, int16_t new_level) {
  std::string text;
  append_record_line(text, record_number, name, old_level, new_level);
  return text;
}

std::string journal_end_text(JournalEnd end) {
  return std::string(end == JournalEnd::kEnded ? kRunEnded : kRunStopped) +
         std::string(kLineEnd);
}

std::string journal_undo_begun_text(std::string_view local_time) {
  return std::string(kUndoPrefix) + escape_journal_text(local_time) +
         std::string(kLineEnd);
}

std::string journal_put_back_text(int64_t record_number) {
  std::string text(kPutBackPrefix);
  append_number(text, record_number);
  text += kLineEnd;
  return text;
}

std::string journal_undone_text(std::string_view local_time) {
  return std::string(kUndonePrefix) + escape_journal_text(local_time) +
         std::string(kLineEnd);
}

JournalRead parse_journal(std::string_view bytes) {
  Journal journal;
  // A write cut short can leave a last line without its CR LF. Those bytes are ignored rather than
  // called damage, and whole_bytes tells the caller where the whole lines end: with the last CR LF
  // at offset 40 it is 42.
  const size_t last_end = bytes.rfind(kLineEnd);
  journal.whole_bytes =
      last_end == std::string_view::npos ? 0 : last_end + kLineEnd.size();
  std::string_view rest = bytes.substr(0, journal.whole_bytes);

  int64_t number = 0;
  const auto damaged = [&number] { return JournalRead{std::nullopt, number}; };
  // Counts the line it looks for, so a head that ends early is damaged at the line
  // that is missing.
  const auto next_line = [&rest, &number](std::string_view& line) {
    ++number;
    if (rest.empty()) {
      return false;
    }
    // The text was cut just after a CR LF, so while any is left a line end is found and end is
    // never npos.
    const size_t end = rest.find(kLineEnd);
    line = rest.substr(0, end);
    rest = rest.substr(end + kLineEnd.size());
    return true;
  };

  // The head: five lines in their order.
  std::string_view line;
  if (!next_line(line) || line != kJournalFirstLine) {
    return JournalRead{std::nullopt, 1};
  }
  std::optional<std::string> time;
  if (!next_line(line) || !(time = parse_text(line, kRunPrefix))) {
    return damaged();
  }
  journal.head.local_time = std::move(*time);
  std::optional<std::array<int16_t, 4>> numbers;
  if (!next_line(line) || !(numbers = parse_numbers(line))) {
    return damaged();
  }
  journal.head.numbers = *numbers;
  std::optional<std::string> path;
  if (!next_line(line) || !(path = parse_text(line, kPathPrefix))) {
    return damaged();
  }
  journal.head.user_file_path = std::move(*path);
  std::optional<int64_t> size;
  if (!next_line(line) || !starts_with(line, kSizePrefix) ||
      !(size = parse_number<int64_t>(line.substr(kSizePrefix.size()))) || *size < 0) {
    return damaged();
  }
  journal.head.user_file_size = *size;

  Part part = Part::kRecords;
  while (next_line(line)) {
    // UNDONE closes the journal: any whole line after it is damage.
    if (part == Part::kUndone) {
      return damaged();
    }
    // Records stop at the end line or at the first UNDO. One that comes later matches no branch
    // and ends as damage.
    if (part == Part::kRecords && !journal.end && starts_with(line, kRecordPrefix)) {
      std::optional<JournalLine> parsed = parse_record_line(line);
      // Record numbers must rise strictly. This refuses duplicates and keeps the lines sorted for
      // the binary search that PUT BACK does.
      if (!parsed || (!journal.lines.empty() &&
                      parsed->record_number <= journal.lines.back().record_number)) {
        return damaged();
      }
      journal.lines.push_back(std::move(*parsed));
    } else if (part == Part::kRecords && !journal.end &&
               (line == kRunEnded || line == kRunStopped)) {
      journal.end = line == kRunEnded ? JournalEnd::kEnded : JournalEnd::kStopped;
    } else if (starts_with(line, kUndonePrefix)) {
      // An UNDONE line needs an UNDO before it.
      if (part != Part::kUndo || !(time = parse_text(line, kUndonePrefix))) {
        return damaged();
      }
      journal.undone_at = std::move(*time);
      part = Part::kUndone;
    } else if (starts_with(line, kUndoPrefix)) {
      // An UNDO may follow the records with or without an end line, so a run that broke off can
      // still be undone. It may also follow an earlier UNDO that did not reach UNDONE.
      if (!parse_text(line, kUndoPrefix)) {
        return damaged();
      }
      // Only the first UNDO sets up the marks; a second one keeps what the earlier undo had put
      // back. No record can be added from here on, so the marks stay matched to the lines.
      if (journal.put_back.empty()) {
        journal.put_back.assign(journal.lines.size(), false);
      }
      ++journal.undos_begun;
      part = Part::kUndo;
    } else if (part == Part::kUndo && starts_with(line, kPutBackPrefix)) {
      const std::optional<int64_t> record =
          parse_number<int64_t>(line.substr(kPutBackPrefix.size()));
      // The search gives the first record not below the number, so the match must be checked. With
      // records 3, 7 and 12, PUT BACK 7 finds index 1, while PUT BACK 8 lands on 12 and is damage.
      // The 0 for an unreadable number only lets the search run; the check after it refuses that
      // line.
      const auto found = std::lower_bound(
          journal.lines.begin(), journal.lines.end(), record.value_or(0),
          [](const JournalLine& l, int64_t n) { return l.record_number < n; });
      if (!record || found == journal.lines.end() || found->record_number != *record) {
        return damaged();
      }
      journal.put_back[static_cast<size_t>(found - journal.lines.begin())] = true;
    } else {
      return damaged();
    }
  }
  // Without an UNDO the marks are still empty; this gives each line its own, so both lists can be
  // walked by one index.
  journal.put_back.resize(journal.lines.size(), false);
  return JournalRead{std::move(journal), 0};
}

JournalWriter::JournalWriter(FileSystem& files) : files_(files) {}

// Must succeed once before note or finish. A second call after that is refused, so a journal in
// use is not replaced by this writer.
Status JournalWriter::begin(const JournalHead& head) {
  const std::string path(kJournalFileName);
  if (file_) {
    return Status::failed(path, "the journal was begun already");
  }
  Result<std::unique_ptr<NewFile>> made = files_.replace_file(path);
  if (!made.ok()) {
    return made.status();
  }
  std::unique_ptr<NewFile> file = std::move(*made);
  if (Status wrote = file->write(journal_head_text(head)); !wrote.ok()) {
    return wrote;
  }
  if (Status placed = file->put_in_place(); !placed.ok()) {
    return placed;
  }
  // Kept only when the head is written and the file is in place. After any failure above, begun()
  // stays false and begin may be tried again.
  file_ = std::move(file);
  return Status::done();
}

bool JournalWriter::begun() const {
  return file_ != nullptr;
}

// Writes what it is given without checking it. For parse_journal to accept the result, the caller
// must pass rising record numbers from 1 up, two different levels and a name no longer than
// kNameWidth. The line is not synced here, so success means only that the write was accepted.
Status JournalWriter::note(int64_t record_number, std::string_view name,
                           int16_t old_level, int16_t new_level) {
  if (!file_) {
    return Status::failed(std::string(kJournalFileName), "the journal was not begun");
  }
  // The member buffer is emptied and used again, which spares a new string for each record.
  line_.clear();
  append_record_line(line_, record_number, name, old_level, new_level);
  return file_->write(line_);
}

// The end line is written before the sync so that the sync covers it along with the records. The
// file stays held, so begun() remains true, but no note may follow: a RECORD line after the end
// line reads as damage.
Status JournalWriter::finish(JournalEnd end) {
  if (!file_) {
    return Status::failed(std::string(kJournalFileName), "the journal was not begun");
  }
  if (Status wrote = file_->write(journal_end_text(end)); !wrote.ok()) {
    return wrote;
  }
  return file_->sync();
}

}  // namespace vordale
