/*
 * Writes and reads the text journal of level changes, so that they can be undone. JournalWriter
 * puts a five-line head into a new file and then hands record lines to a JournalAppender, which
 * gathers them and writes and syncs them in one go. In the checked format a running CRC, begun
 * over the head, links each line to what stands before it. parse_journal() reads a journal held in
 * memory and check_journal() reads one in pieces, both through parse_head(), parse_body_line() and
 * LineOrder. BackwardLines and MarkCursor give back single lines and marks. begin() must succeed
 * before a line is added.
 */
#include "undo/journal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "platform/budget.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRunPrefix = "RUN ";
constexpr std::string_view kNumbersPrefix = "NUMBERS ";
// This is also how the size line begins, so parse_head() tells the two apart by their place in the
// head.
constexpr std::string_view kPathPrefix = "USER FILE ";
constexpr std::string_view kSizePrefix = "USER FILE SIZE ";
constexpr std::string_view kRecordPrefix = "RECORD ";
// Begins with the quote that closes the name, so finding this word also finds the end of the name.
constexpr std::string_view kLevelWord = "\" LEVEL ";
constexpr std::string_view kToWord = " TO ";
constexpr std::string_view kRunEnded = "RUN ENDED";
constexpr std::string_view kRunStopped = "RUN STOPPED";
constexpr std::string_view kUndoPrefix = "UNDO ";
constexpr std::string_view kPutBackPrefix = "PUT BACK ";
constexpr std::string_view kUndonePrefix = "UNDONE ";
constexpr std::string_view kCheckWord = " CRC ";
constexpr size_t kCheckDigits = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Each piece of the journal the undo reads (a line longer than this is damage), and
// each piece read back over a journal's end.
constexpr size_t kReadPiece = budget::kJournalReadBytes;
constexpr size_t kTailPiece = budget::kJournalTailBytes;

// Entry n is what eight single-bit steps of the reflected CRC-32 make of the byte n, so
// crc32_update() can take a whole byte per step; worked out at compile time.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// CR and LF are among the escaped bytes, so a name or path cannot end its line early, and the
// backslash is escaped so that one in the text is not read as the start of an escape. A double
// quote stays as it is, which parse_record_line() has to allow for.
bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '\\';
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

// One form for every number, so a small build holds one copy of it.
void append_number(std::string& out, int64_t value) {
  char digits[20];
  size_t at = sizeof digits;
  // The sign is taken off in unsigned arithmetic, since the lowest int64_t has no positive
  // counterpart to negate to.
  uint64_t rest =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) {
    out += '-';
  }
  out.append(digits + at, sizeof digits - at);
}

// Record 7 going from 10 to 20 under the name SYSOP gives: RECORD 7 "SYSOP" LEVEL 10 TO 20. The
// check and the line end are left to append_journal_line().
void append_record_text(std::string& out, int64_t record_number, std::string_view name,
                        int16_t old_level, int16_t new_level) {
  out += kRecordPrefix;
  append_number(out, record_number);
  out += " \"";
  append_escaped(out, name);
  out += kLevelWord;
  append_number(out, old_level);
  out += kToWord;
  append_number(out, new_level);
}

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
    // The three characters after the backslash must be there: with i at 0, a text of four
    // characters such as \x41 just passes.
    if (i + 3 >= text.size() || text[i + 1] != 'x') {
      return std::nullopt;
    }
    const int high = hex_value(text[i + 2]);
    const int low = hex_value(text[i + 3]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return bytes;
}

// A whole decimal number as the journal writes it: an optional "-", then digits,
// within the range of `Int`. Read by hand: one small loop serves every width.
std::optional<int64_t> parse_wide(std::string_view text, int64_t lowest,
                                  int64_t highest) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 19) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // 19 digits never pass 2^64; the range check below keeps the sign's limit.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(lowest + 1)) + 1
                                  : static_cast<uint64_t>(highest);
  // For int16_t the limit is 32767, or 32768 after a "-". Adding 1 before the negation and 1 after
  // it lets the same sum work for the lowest int64_t, whose plain negation would overflow.
  if (value > limit) {
    return std::nullopt;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

template <typename Int>
std::optional<Int> parse_number(std::string_view text) {
  const std::optional<int64_t> value =
      parse_wide(text, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
  if (!value) {
    return std::nullopt;
  }
  return static_cast<Int>(*value);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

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
    // A space must follow the first three numbers and none the fourth: "1 2 3" fails at the third,
    // "1 2 3 4 5" at the fourth, and a double space leaves an empty number, which does not parse.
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
  // A match at 0 means that the opening quote is itself the start of the level word, so no name
  // was opened; an empty name gives 1 and passes.
  if (rest.empty() || rest[0] != '"' || level == std::string_view::npos || level == 0) {
    return std::nullopt;
  }
  // The search from the right matters for a name that itself holds the level word: its quotes are
  // not escaped, and the levels after the true end hold none.
  std::optional<std::string> name = unescape(rest.substr(1, level - 1));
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
  if (!old_level || !new_level || *old_level == *new_level) {
    return std::nullopt;
  }
  parsed.old_level = *old_level;
  parsed.new_level = *new_level;
  return parsed;
}

// The head's five lines, read from the journal's first bytes; `head_end` is where the
// head ends. The number of the damaged line when they do not parse.
struct HeadRead {
  std::optional<JournalHead> head;
  JournalFormat format = JournalFormat::kChecked;
  size_t head_end = 0;
  int64_t damaged_line = 0;
};

HeadRead parse_head(std::string_view bytes) {
  HeadRead read;
  size_t at = 0;
  int64_t number = 0;
  const auto next_line = [&](std::string_view& line) {
    ++number;
    const size_t end = bytes.find(kLineEnd, at);
    if (end == std::string_view::npos) {
      return false;
    }
    line = bytes.substr(at, end - at);
    at = end + kLineEnd.size();
    return true;
  };
  const auto damaged = [&] {
    read.damaged_line = number;
    return read;
  };
  std::string_view line;
  if (!next_line(line) || (line != kJournalFirstLine && line != kJournalFirstLineV1)) {
    return damaged();
  }
  read.format =
      line == kJournalFirstLine ? JournalFormat::kChecked : JournalFormat::kPlain;
  JournalHead head;
  std::optional<std::string> time;
  if (!next_line(line) || !(time = parse_text(line, kRunPrefix))) {
    return damaged();
  }
  head.local_time = std::move(*time);
  std::optional<std::array<int16_t, 4>> numbers;
  if (!next_line(line) || !(numbers = parse_numbers(line))) {
    return damaged();
  }
  head.numbers = *numbers;
  std::optional<std::string> path;
  if (!next_line(line) || !(path = parse_text(line, kPathPrefix))) {
    return damaged();
  }
  head.user_file_path = std::move(*path);
  std::optional<int64_t> size;
  if (!next_line(line) || !starts_with(line, kSizePrefix) ||
      !(size = parse_number<int64_t>(line.substr(kSizePrefix.size()))) || *size < 0) {
    return damaged();
  }
  head.user_file_size = *size;
  read.head = std::move(head);
  read.head_end = at;
  return read;
}

// Where the journal's reading stands: each part may only follow the one before.
enum class Part { kRecords, kUndo, kUndone };

// The rules for the order of the lines after the head, one line at a time.
class LineOrder {
 public:
  LineOrder(JournalFormat format, int64_t most_records)
      : format_(format), most_records_(most_records) {}

  // Takes the next line; false when it may not stand here.
  bool take(const BodyLine& line) {
    using Kind = BodyLine::Kind;
    if (part_ == Part::kUndone) {
      return false;
    }
    switch (line.kind) {
      case Kind::kRecord:
        // Records stand before the end line and before the first undo, and name a record that the
        // user file had. The plain format also wants rising numbers; the checked one lets a record
        // come again, as when its level changes twice.
        if (part_ != Part::kRecords || end_ ||
            line.record.record_number > most_records_ ||
            (format_ == JournalFormat::kPlain &&
             line.record.record_number <= last_record_)) {
          return false;
        }
        last_record_ = line.record.record_number;
        return true;
      case Kind::kEnded:
      case Kind::kStopped:
        if (part_ != Part::kRecords || end_) {
          return false;
        }
        end_ = line.kind == Kind::kEnded ? JournalEnd::kEnded : JournalEnd::kStopped;
        return true;
      case Kind::kUndo:
        // An undo may begin without an end line, as after a run that was broken off, and may begin
        // again after an earlier undo that did not complete.
        part_ = Part::kUndo;
        return true;
      case Kind::kPutBack:
        return part_ == Part::kUndo && line.record.record_number <= most_records_;
      case Kind::kUndone:
        if (part_ != Part::kUndo) {
          return false;
        }
        part_ = Part::kUndone;
        return true;
    }
    return false;
  }
  std::optional<JournalEnd> end() const { return end_; }

 private:
  JournalFormat format_;
  int64_t most_records_;
  Part part_ = Part::kRecords;
  std::optional<JournalEnd> end_;
  int64_t last_record_ = 0;
};

int64_t most_records(const JournalHead& head) {
  return head.user_file_size / static_cast<int64_t>(kRecordSize);
}

// Fills `buffer` from `offset` as far as the file gives.
Result<size_t> read_fully(UserFileHandle& file, int64_t offset, std::span<char> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    Result<size_t> got =
        file.read_at(offset + static_cast<int64_t>(done),
                     std::span(reinterpret_cast<uint8_t*>(buffer.data()) + done,
                               buffer.size() - done));
    if (!got.ok()) {
      return got.status();
    }
    if (*got == 0) {
      break;
    }
    done += *got;
  }
  return done;
}

}  // namespace

// Age 3 gives VORDALE.U03. Two digits hold ages up to 99, and age 0 is the current journal.
std::string journal_file_name(int age) {
  // VORDALE.UND, or its last two letters as the age's two digits.
  std::string name(kJournalFileName);
  if (age > 0) {
    name[9] = static_cast<char>('0' + age / 10);
    name[10] = static_cast<char>('0' + age % 10);
  }
  return name;
}

// Both inversions are there so that calls can be chained: starting from 0, the result for one text
// passed in with a second text equals the CRC of the two joined.
uint32_t crc32_update(uint32_t crc, std::string_view bytes) {
  uint32_t c = ~crc;
  for (const char byte : bytes) {
    c = kCrcTable[(c ^ static_cast<uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  }
  return ~c;
}

std::string escape_journal_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped(out, bytes);
  return out;
}

// Writes the five lines in the order parse_head() asks for, with the checked format's first line.
// They carry no checks of their own; the CRC of the whole text starts the chain that the body
// lines go on with.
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

std::string journal_record_text(int64_t record_number, std::string_view name,
                                int16_t old_level, int16_t new_level) {
  std::string text;
  append_record_text(text, record_number, name, old_level, new_level);
  return text;
}

std::string journal_end_text(JournalEnd end) {
  return std::string(end == JournalEnd::kEnded ? kRunEnded : kRunStopped);
}

std::string journal_undo_begun_text(std::string_view local_time) {
  return std::string(kUndoPrefix) + escape_journal_text(local_time);
}

std::string journal_put_back_text(int64_t record_number) {
  std::string text(kPutBackPrefix);
  append_number(text, record_number);
  return text;
}

std::string journal_undone_text(std::string_view local_time) {
  return std::string(kUndonePrefix) + escape_journal_text(local_time);
}

// The CRC runs over the line's text but not over its check or CR LF, and `crc` is left at the
// value the next line must start from. In the plain format it stays as it was.
void append_journal_line(std::string& out, JournalFormat format, uint32_t& crc,
                         std::string_view text) {
  out += text;
  if (format == JournalFormat::kChecked) {
    crc = crc32_update(crc, text);
    out += kCheckWord;
    // From the highest four bits down, with leading zeros kept: 0xBEEF is written as 0000BEEF.
    for (int shift = 28; shift >= 0; shift -= 4) {
      out += kHexDigits[(crc >> shift) & 0x0F];
    }
  }
  out += kLineEnd;
}

// Without `previous` the check's form is tested but not its value, which serves a line whose
// forerunners were not read. With it, the line must follow on from that CRC, so a line lost or
// changed earlier normally makes the check differ.
std::optional<BodyLine> parse_body_line(std::string_view line, JournalFormat format,
                                        std::optional<uint32_t> previous) {
  BodyLine parsed;
  if (format == JournalFormat::kChecked) {
    const size_t tail = kCheckWord.size() + kCheckDigits;
    if (line.size() < tail ||
        line.substr(line.size() - tail, kCheckWord.size()) != kCheckWord) {
      return std::nullopt;
    }
    uint32_t check = 0;
    for (const char c : line.substr(line.size() - kCheckDigits)) {
      // Upper-case digits only, as they are written.
      const int digit = hex_value(c);
      if (digit < 0 || (c >= 'a' && c <= 'f')) {
        return std::nullopt;
      }
      check = check << 4 | static_cast<uint32_t>(digit);
    }
    line = line.substr(0, line.size() - tail);
    if (previous && crc32_update(*previous, line) != check) {
      return std::nullopt;
    }
    parsed.crc = check;
  }
  using Kind = BodyLine::Kind;
  if (starts_with(line, kRecordPrefix)) {
    std::optional<JournalLine> record = parse_record_line(line);
    if (!record) {
      return std::nullopt;
    }
    parsed.record = std::move(*record);
    parsed.kind = Kind::kRecord;
  } else if (line == kRunEnded || line == kRunStopped) {
    parsed.kind = line == kRunEnded ? Kind::kEnded : Kind::kStopped;
  } else if (starts_with(line, kUndonePrefix)) {
    std::optional<std::string> time = parse_text(line, kUndonePrefix);
    if (!time) {
      return std::nullopt;
    }
    parsed.kind = Kind::kUndone;
    parsed.local_time = std::move(*time);
  } else if (starts_with(line, kUndoPrefix)) {
    std::optional<std::string> time = parse_text(line, kUndoPrefix);
    if (!time) {
      return std::nullopt;
    }
    parsed.kind = Kind::kUndo;
    parsed.local_time = std::move(*time);
  } else if (starts_with(line, kPutBackPrefix)) {
    const std::optional<int64_t> record =
        parse_number<int64_t>(line.substr(kPutBackPrefix.size()));
    if (!record || *record < 1) {
      return std::nullopt;
    }
    parsed.kind = Kind::kPutBack;
    parsed.record.record_number = *record;
  } else {
    return std::nullopt;
  }
  return parsed;
}

// Works on the whole journal in memory and keeps its lines; check_journal() applies the same rules
// but keeps offsets. A journal with damage gives no Journal, just the number of the first bad
// line.
JournalRead parse_journal(std::string_view bytes) {
  // Zero bytes after the last whole line, then the cut-short line, are passed over.
  const size_t last_end = bytes.rfind(kLineEnd);
  const size_t whole = last_end == std::string_view::npos ? 0 : last_end + 2;
  const HeadRead head = parse_head(bytes.substr(0, whole));
  if (!head.head) {
    return JournalRead{std::nullopt, head.damaged_line};
  }
  Journal journal;
  journal.head = *head.head;
  journal.format = head.format;
  journal.whole_bytes = whole;
  uint32_t crc = crc32_update(0, bytes.substr(0, head.head_end));
  LineOrder order(head.format, most_records(journal.head));
  // The lines a record number names; a mark belongs to the newest one not marked.
  std::map<int64_t, std::vector<size_t>> by_record;
  int64_t number = 5;
  size_t at = head.head_end;
  while (at < whole) {
    ++number;
    const size_t end = bytes.find(kLineEnd, at);
    const std::string_view text = bytes.substr(at, end - at);
    at = end + 2;
    std::optional<BodyLine> line = parse_body_line(text, head.format, crc);
    if (!line || !order.take(*line)) {
      return JournalRead{std::nullopt, number};
    }
    crc = line->crc;
    switch (line->kind) {
      case BodyLine::Kind::kRecord:
        by_record[line->record.record_number].push_back(journal.lines.size());
        journal.lines.push_back(std::move(line->record));
        journal.put_back.push_back(false);
        break;
      case BodyLine::Kind::kUndo:
        ++journal.undos_begun;
        break;
      case BodyLine::Kind::kPutBack:
        for (auto k = by_record[line->record.record_number].rbegin();
             k != by_record[line->record.record_number].rend(); ++k) {
          if (!journal.put_back[*k]) {
            journal.put_back[*k] = true;
            break;
          }
        }
        break;
      case BodyLine::Kind::kUndone:
        journal.undone_at = line->local_time;
        break;
      default:
        break;
    }
  }
  journal.end = order.end();
  return JournalRead{std::move(journal), 0};
}

// ---- Appending -----------------------------------------------------------------

JournalAppender::JournalAppender(JournalSink& sink, JournalFormat format, int64_t size,
                                 uint32_t crc, std::string_view stop_text)
    : sink_(sink),
      format_(format),
      stop_text_(stop_text),
      durable_(size),
      crc_(crc),
      durable_crc_(crc) {}

// True once there might be no room for one more line of the greatest length, so add() can flush
// before it appends and the buffer need not grow past its bound.
bool JournalAppender::full() const {
  return buffer_.size() + kLongestJournalLine > kJournalBufferBytes;
}

namespace {
// The answer to a call after a write failed: nothing more is written.
Status earlier_failure() {
  return Status::failed(std::string(kJournalFileName), "an earlier write failed");
}
}  // namespace

// A good status means that the line is gathered, not that it is on disk; it gets there with the
// next make_durable(), whether called from here, by add_durably() or from outside.
Status JournalAppender::add(std::string_view text) {
  if (failed_) {
    return earlier_failure();
  }
  if (full()) {
    if (Status durable = make_durable(); !durable.ok()) {
      return durable;
    }
  }
  append_journal_line(buffer_, format_, crc_, text);
  return Status::done();
}

Status JournalAppender::add_durably(std::string_view text) {
  append_journal_line(buffer_, format_, crc_, text);
  return make_durable();  // which refuses after a failure, and drops the line
}

Status JournalAppender::make_durable() {
  if (failed_) {
    return earlier_failure();
  }
  if (buffer_.empty()) {
    return Status::done();
  }
  Status status = sink_.write(buffer_);
  if (status.ok()) {
    status = sink_.sync();
  }
  if (!status.ok()) {
    return tear(std::move(status));
  }
  // Size and CRC move on together, so that they describe the same point in the file; tear() falls
  // back to that point.
  durable_ += static_cast<int64_t>(buffer_.size());
  durable_crc_ = crc_;
  buffer_.clear();
  return Status::done();
}

// A write or flush failed: whatever part of the lines since the last flush reached
// the file goes, so the journal ends in a whole line; then the stop line.
Status JournalAppender::tear(Status failure) {
  // Set first and not cleared here, so later appends answer with a failure and the file keeps the
  // end it is given below.
  failed_ = true;
  buffer_.clear();
  // The stop line goes in only after the cut has worked; otherwise it could land behind half a
  // line.
  if (sink_.cut_to(durable_).ok() && !stop_text_.empty()) {
    // The chain goes on from durable_crc_ because crc_ already counts the lines just cut away, and
    // a check made from it would not match.
    append_journal_line(buffer_, format_, durable_crc_, stop_text_);
    if (sink_.write(buffer_).ok()) {
      [[maybe_unused]] const Status synced = sink_.sync();
    }
    buffer_.clear();
  }
  return failure;
}

// ---- The run's journal ---------------------------------------------------------

class JournalWriter::Sink final : public JournalSink {
 public:
  explicit Sink(std::unique_ptr<NewFile> file) : file_(std::move(file)) {}
  Status write(std::string_view bytes) override { return file_->write(bytes); }
  Status cut_to(int64_t size) override { return file_->cut_to(size); }
  Status sync() override { return file_->sync_data(); }
  NewFile& file() { return *file_; }

 private:
  std::unique_ptr<NewFile> file_;
};

JournalWriter::JournalWriter(FileSystem& files) : files_(files) {
  line_.reserve(kLongestJournalLine);
}

JournalWriter::~JournalWriter() = default;

// The head is written before the kept journals are touched, so a failure to write it leaves them
// as they were. The new file is put in place last, once the old journal has moved out of the way.
Status JournalWriter::begin(const JournalHead& head) {
  Result<std::unique_ptr<NewFile>> made =
      files_.replace_file(std::string(kJournalFileName));
  if (!made.ok()) {
    return made.status();
  }
  auto sink = std::make_unique<Sink>(std::move(*made));
  const std::string head_text = journal_head_text(head);
  Status status = sink->file().write(head_text);
  // The kept journals move one name up, oldest first, so a crash in between loses
  // none of them; the one past the last name is replaced.
  for (int age = kKeptJournals - 2; status.ok() && age >= 0; --age) {
    // If three journals were kept, age 1 would move to 2 and then age 0 to 1; going the other way
    // would overwrite one before it had moved.
    status =
        files_.move_file(journal_file_name(age), journal_file_name(age + 1)).status();
  }
  if (status.ok()) {
    status = sink->file().put_in_place();
  }
  if (status.ok()) {
    sink_ = std::move(sink);
    // The appender goes on where the head ends: its length is the first durable size, and its CRC
    // the start of the chain.
    appender_ = std::make_unique<JournalAppender>(
        *sink_, JournalFormat::kChecked, static_cast<int64_t>(head_text.size()),
        crc32_update(0, head_text), kRunStopped);
  }
  return status;
}

bool JournalWriter::begun() const {
  return appender_ != nullptr;
}

// Each call below comes only after begin() succeeded.
Status JournalWriter::note(int64_t record_number, std::string_view name,
                           int16_t old_level, int16_t new_level) {
  line_.clear();
  append_record_text(line_, record_number, name, old_level, new_level);
  // Returns a good status with the line synced, so the change can be made after it with the record
  // of it already on disk.
  return appender_->add_durably(line_);
}

// Cheaper than note(), but the line may still be in memory on return; a caller that relies on it
// must call make_durable() first.
Status JournalWriter::add(int64_t record_number, std::string_view name, int16_t old_level,
                          int16_t new_level) {
  line_.clear();
  append_record_text(line_, record_number, name, old_level, new_level);
  return appender_->add(line_);
}

bool JournalWriter::full() const {
  return appender_ != nullptr && appender_->full();
}

Status JournalWriter::make_durable() {
  return appender_->make_durable();
}

Status JournalWriter::finish(JournalEnd end) {
  if (appender_->failed()) {
    return Status::done();  // the stop line followed the cut back already
  }
  return appender_->add_durably(end == JournalEnd::kEnded ? kRunEnded : kRunStopped);
}

// ---- Reading in pieces ---------------------------------------------------------

Result<int64_t> journal_whole_end(UserFileHandle& file) {
  const Result<int64_t> size = file.size();
  if (!size.ok()) {
    return size.status();
  }
  const Result<int64_t> data_end = end_of_data_before(file, *size);
  if (!data_end.ok()) {
    return data_end.status();
  }
  // Back from there to the last CR LF; the byte a piece begins with is looked at
  // again with the piece before it, so a CR LF across two pieces is found.
  std::array<char, kTailPiece> piece{};
  int64_t to = *data_end;
  while (to > 1) {
    const int64_t from = std::max<int64_t>(0, to - static_cast<int64_t>(piece.size()));
    const size_t want = static_cast<size_t>(to - from);
    Result<size_t> got = read_fully(file, from, std::span(piece.data(), want));
    if (!got.ok()) {
      return got.status();
    }
    // i runs from the last byte read down to 1, so that i - 1 stays in the piece. With `from` at
    // 100 and the LF at 9, the result is 110.
    for (size_t i = *got; i-- > 1;) {
      if (piece[i] == '\n' && piece[i - 1] == '\r') {
        return from + static_cast<int64_t>(i) + 1;
      }
    }
    if (from == 0) {
      break;
    }
    to = from + 1;
  }
  return int64_t{0};
}

// The line comes without its CR LF but with its check, and is copied because the view points into
// the buffer of `lines`, which ends with this call. A whole_end of 0 gives an empty text.
Result<std::string> journal_last_line(UserFileHandle& file, int64_t whole_end) {
  BackwardLines lines(file, 0, whole_end);
  Result<std::optional<std::string_view>> line = lines.next();
  if (!line.ok()) {
    return line.status();
  }
  return std::string(line->value_or(std::string_view()));
}

// Reads forward one buffer at a time, so memory does not grow with the number of records. Damage
// is an answer, given as damaged_line in a good result; a failed status means the file could not
// be read. whole_end must lie just past a CR LF, as journal_whole_end() gives it.
Result<JournalShape> check_journal(UserFileHandle& file, int64_t whole_end) {
  JournalShape shape;
  std::vector<char> buffer(kReadPiece);
  // The head first: its lines lie in the first piece.
  Result<size_t> got = read_fully(
      file, 0,
      std::span(buffer.data(), static_cast<size_t>(std::min<int64_t>(
                                   whole_end, static_cast<int64_t>(buffer.size())))));
  if (!got.ok()) {
    return got.status();
  }
  const HeadRead head = parse_head(std::string_view(buffer.data(), *got));
  if (!head.head) {
    shape.damaged_line = head.damaged_line;
    return shape;
  }
  shape.head = *head.head;
  shape.format = head.format;
  shape.head_end = static_cast<int64_t>(head.head_end);
  shape.head_crc = crc32_update(0, std::string_view(buffer.data(), head.head_end));
  shape.records_end = shape.head_end;

  LineOrder order(shape.format, most_records(shape.head));
  uint32_t crc = shape.head_crc;
  int64_t number = 5;
  int64_t at = shape.head_end;  // the start of the next line
  bool in_marks = false;
  std::pair<int64_t, int64_t> stretch{0, 0};
  // Keeps the bytes from an undo's first mark to the end of its last; an undo with no marks adds
  // nothing. LineOrder lets no other kind of line in between, so the stretch holds marks alone.
  const auto close_stretch = [&] {
    if (in_marks && stretch.second > stretch.first) {
      shape.marks.push_back(stretch);
    }
    in_marks = false;
  };
  while (at < whole_end) {
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(whole_end - at, static_cast<int64_t>(buffer.size())));
    got = read_fully(file, at, std::span(buffer.data(), want));
    if (!got.ok()) {
      return got.status();
    }
    const std::string_view piece(buffer.data(), *got);
    size_t from = 0;
    for (;;) {
      const size_t end = piece.find(kLineEnd, from);
      if (end == std::string_view::npos) {
        break;
      }
      ++number;
      const std::optional<BodyLine> line =
          parse_body_line(piece.substr(from, end - from), shape.format, crc);
      if (!line || !order.take(*line)) {
        shape.damaged_line = number;
        return shape;
      }
      crc = line->crc;
      const int64_t line_end = at + static_cast<int64_t>(end + kLineEnd.size());
      switch (line->kind) {
        case BodyLine::Kind::kRecord:
          shape.records_end = line_end;
          break;
        case BodyLine::Kind::kUndo:
          close_stretch();
          ++shape.undos_begun;
          in_marks = true;
          stretch = {line_end, line_end};
          break;
        case BodyLine::Kind::kPutBack:
          stretch.second = line_end;
          break;
        case BodyLine::Kind::kUndone:
          close_stretch();
          shape.undone_at = line->local_time;
          break;
        default:
          break;
      }
      from = end + kLineEnd.size();
    }
    if (from == 0) {
      // No line end in a whole piece: a line longer than any the journal writes.
      shape.damaged_line = number + 1;
      return shape;
    }
    // Moves to the end of the last whole line, not by the piece: if 4000 of 4096 bytes were whole
    // lines, the last 96 are read once more, now at the front of the buffer.
    at += static_cast<int64_t>(from);
  }
  // An undo that was broken off has no closing line, so its stretch is still open here.
  close_stretch();
  shape.end = order.end();
  // Set for a sound journal alone; with last_crc this is the size and CRC from which an appender
  // can go on.
  shape.whole_end = whole_end;
  shape.last_crc = crc;
  return shape;
}

// Both ends must lie on line boundaries: `begin` at the start of a line, `end` just past a CR LF.
// Nothing is read until next() is called.
BackwardLines::BackwardLines(UserFileHandle& file, int64_t begin, int64_t end)
    : file_(file), begin_(begin), low_(end), used_(0), buffer_(kReadPiece) {}

// Gives the lines from last to first and then an empty optional. The view points into the buffer,
// so it holds until the next call, which may move the bytes.
Result<std::optional<std::string_view>> BackwardLines::next() {
  for (;;) {
    // buffer_[0, used_) holds the file's bytes [low_, low_ + used_): the lines still
    // to come end there, each with its CR LF.
    if (used_ >= 2) {
      // The last line's own CR LF is left out, so the search finds the one before it. For "A", CR
      // LF, "B", CR LF the match is at 1, the line is "B", and 3 bytes stay held.
      const std::string_view held(buffer_.data(), used_ - 2);
      const size_t start = held.rfind(kLineEnd);
      if (start != std::string_view::npos || low_ == begin_) {
        const size_t from = start == std::string_view::npos ? 0 : start + 2;
        const std::string_view line = held.substr(from);
        used_ = from;
        return std::optional<std::string_view>(line);
      }
    } else if (low_ == begin_) {
      return std::optional<std::string_view>();
    }
    // More of the file before what is held.
    const size_t room = buffer_.size() - used_;
    if (room == 0) {
      return Status::failed(std::string(kJournalFileName), "a line too long");
    }
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(low_ - begin_, static_cast<int64_t>(room)));
    // What is held moves up to make room in front for the bytes that come before it; the ranges
    // can overlap, which memcpy does not allow.
    std::memmove(buffer_.data() + want, buffer_.data(), used_);
    Result<size_t> got = read_fully(file_, low_ - static_cast<int64_t>(want),
                                    std::span(buffer_.data(), want));
    if (!got.ok()) {
      return got.status();
    }
    if (*got != want) {
      return Status::failed(std::string(kJournalFileName), "the journal was cut");
    }
    low_ -= static_cast<int64_t>(want);
    used_ += want;
  }
}

// Looks at the next mark's record number and does not move past it: have_ keeps the answer for
// repeated calls, and next_ notes where the following mark begins. An empty optional means that
// the stretch is used up.
Result<std::optional<int64_t>> MarkCursor::peek(UserFileHandle& file,
                                                JournalFormat format) {
  if (have_) {
    return std::optional<int64_t>(record_);
  }
  if (at_ >= end_) {
    return std::optional<int64_t>();
  }
  // Room enough for a mark: 9 characters of prefix, at most 19 digits, 13 of check and the CR LF
  // make 43.
  std::array<char, 80> piece{};
  const size_t want = static_cast<size_t>(
      std::min<int64_t>(end_ - at_, static_cast<int64_t>(piece.size())));
  Result<size_t> got = read_fully(file, at_, std::span(piece.data(), want));
  if (!got.ok()) {
    return got.status();
  }
  const std::string_view held(piece.data(), *got);
  const size_t end = held.find(kLineEnd);
  if (end == std::string_view::npos) {
    return Status::failed(std::string(kJournalFileName), "a mark was cut");
  }
  // The marks were checked with the rest; their checks need no second look.
  std::string_view text = held.substr(0, end);
  if (format == JournalFormat::kChecked) {
    text = text.substr(
        0, text.size() - std::min(text.size(), kCheckWord.size() + kCheckDigits));
  }
  const std::optional<int64_t> record =
      parse_number<int64_t>(text.substr(std::min(text.size(), kPutBackPrefix.size())));
  if (!record) {
    return Status::failed(std::string(kJournalFileName), "a mark did not parse");
  }
  record_ = *record;
  next_ = at_ + static_cast<int64_t>(end + kLineEnd.size());
  have_ = true;
  return std::optional<int64_t>(record_);
}

}  // namespace vordale
