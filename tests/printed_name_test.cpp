// A caller's name as the program prints it: its control bytes as '?', one byte for
// one, in every line that carries it (results, the level-write error, the undo's
// lines), while the journal keeps the raw bytes as escapes.
#include "text/printed_name.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "memory_host.h"
#include "run/run.h"
#include "run/undo.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

TEST(PrintedName, ControlBytesAndDeleteBecomeQuestionMarksAndNothingElseChanges) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool control = b < 0x20 || b == 0x7F;
    EXPECT_EQ(control ? '?' : c, printed_name_byte(c)) << "byte " << b;
  }
  struct Case {
    std::string name;
    std::string printed;
  } cases[] = {
      {"\x1b]0;PWNED\x07", "?]0;PWNED?"},         // a window title
      {"A\r\n=== status 0", "A?\?=== status 0"},  // a fake line in the log
      {"\x02\x0c"
       "CLEAR",
       "??CLEAR"},                                   // the board's clear-screen code
      {"J\x9aRGEN \x9b\x9d", "J\x9aRGEN \x9b\x9d"},  // CP437 letters stay
      {"DEL\x7f", "DEL?"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, printed_name(c.name));
  }
}

// The word test marks exactly the control bytes of a word, whatever stands beside
// them: each byte value in each place, among printed bytes, NULs and DELs.
TEST(PrintedName, TheWordTestMarksEachControlByteAndNoOther) {
  for (const uint64_t around :
       {uint64_t{0x4141414141414141}, uint64_t{0}, uint64_t{0x7f7f7f7f7f7f7f7f},
        uint64_t{0x2020202020202020}, uint64_t{0xffffffffffffffff}}) {
    for (int place = 0; place < 8; ++place) {
      for (int b = 0; b < 256; ++b) {
        const int shift = 8 * place;
        const uint64_t word = (around & ~(uint64_t{0xff} << shift)) |
                              uint64_t(static_cast<unsigned>(b)) << shift;
        uint64_t expected = 0;
        for (int i = 0; i < 8; ++i) {
          const auto byte = static_cast<char>(word >> (8 * i) & 0xff);
          if (printed_name_byte(byte) != byte) {
            expected |= uint64_t{0x80} << (8 * i);
          }
        }
        EXPECT_EQ(expected, printed_name_detail::control_bytes(word)) << std::hex << word;
      }
    }
  }
}

// The name written in place, against the byte rule: each byte value at each place of
// each length (the quick form looks at words whose last overlaps the one before), two
// control bytes in one name, and the bytes around the name left as they were.
TEST(PrintedName, WrittenInPlaceIsTheBytesThePrintedNameHas) {
  const auto check = [](const std::string& name) {
    std::string room(name.size() + 16, '#');
    char* const end = put_printed_name(room.data() + 8, name);
    ASSERT_EQ(room.data() + 8 + name.size(), end);
    EXPECT_EQ("########" + printed_name(name) + "########", room)
        << "length " << name.size();
  };
  for (size_t length = 0; length <= 40; ++length) {
    const std::string plain = [length] {
      std::string text;
      for (size_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>('A' + i % 26));
      }
      return text;
    }();
    check(plain);
    check(std::string(length, ' '));
    check(std::string(length, '\x7e'));
    check(std::string(length, '\x80'));
    check(std::string(length, '\xff'));
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string name = plain;
        name[at] = static_cast<char>(b);
        check(name);
      }
      // A NUL borrows through the bytes above it; the byte after it is ' ' (0x20),
      // the least that is printed.
      std::string pair = plain;
      pair[at] = '\0';
      for (size_t other = at + 1; other < length; ++other) {
        pair[other] = ' ';
      }
      check(pair);
      pair[length - 1] = '\x7f';
      check(pair);
    }
  }
}

std::string users_file(const std::string& list) {
  const auto parsed = mkusers::parse_user_list(list);
  EXPECT_TRUE(parsed.list) << parsed.error;
  return mkusers::build_user_file(*parsed.list);
}

const std::vector<std::string> kArgs = {"20", "30", "15", "5"};
constexpr int64_t kRecord = 315;
constexpr int64_t kLevelAt = 114;

const char kUsers[] =
    "\"ESC\\x1b[2J\\x1b[41m\" | 20 | 1 | 1\n"   // up to 30
    "\"LINE\\x0aFEED\" | 20 | 1 | 9\n"          // down to 15
    "\"BELL\\x07\\x08BS\\x7f\" | 20 | 1 | 1\n"  // up to 30
    "\"FORM\\x0cFEED\\x0d\" | 20 | 1 | 9\n";    // down to 15

TEST(PrintedName, TheLevelWriteErrorPrintsTheNameAsAResultLineWould) {
  MemoryHost board;
  board.put("VORDALE.CFG", "\nN\nY\nN\nN\n0\n");
  board.put("SFUSERS.DAT", users_file(kUsers));
  board.when(
      Call::kUserWrite,
      [](const LoggedCall& c) { return c.offset == kRecord + kLevelAt; },
      Fault::fail("Input/output error"));
  Host host = board.host();
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, run(kArgs, host));
  const std::string results =
      "                  ESC?[2J?[41m has been upgraded to level 30\r\n"
      " ERROR: LEVEL OF LINE?FEED (RECORD 2) COULD NOT BE WRITTEN!\r\n"
      "                    BELL??BS? has been upgraded to level 30\r\n"
      "                   FORM?FEED? has been degraded to level 15\r\n";
  EXPECT_NE(std::string::npos, board.out().find("\r\n\r\n" + results)) << board.out();
  const std::string bbs = board.read("VORDALE.BBS").value_or("");
  EXPECT_NE(
      std::string::npos,
      bbs.find("\n                   FORM?FEED? has been degraded to level 15\r\n"));
  // The journal keeps what the record holds, as escapes.
  const std::string journal = board.read("VORDALE.UND").value_or("");
  EXPECT_NE(std::string::npos, journal.find("\"ESC\\x1B[2J\\x1B[41m\" LEVEL 20 TO 30"));
  EXPECT_NE(std::string::npos, journal.find("\"FORM\\x0CFEED\\x0D\" LEVEL 20 TO 15"));
}

TEST(PrintedName, EveryLineOfTheUndoPrintsTheNameWithItsControlsAsQuestionMarks) {
  MemoryHost board;
  board.put("VORDALE.CFG", "\nN\nY\nN\nN\n0\n");
  board.put("SFUSERS.DAT", users_file(kUsers));
  Host run_host = board.host();
  ASSERT_EQ(ExitStatus::kCompleted, run(kArgs, run_host)) << board.out();
  board.set_local_time("2026-12-23 09:30:00");
  // Since the run the board put record 2 at another level and packed record 4 away;
  // the put-back of record 3 fails.
  std::string file = *board.read("SFUSERS.DAT");
  file.replace(static_cast<size_t>(kRecord + kLevelAt), 1, 1, char{40});
  file.resize(static_cast<size_t>(3 * kRecord));
  board.put("SFUSERS.DAT", file);
  board.when(
      Call::kUserWrite,
      [](const LoggedCall& c) { return c.offset == 2 * kRecord + kLevelAt; },
      Fault::fail("Input/output error"));
  const size_t out_from = board.out().size();
  Host undo_host = board.host();
  EXPECT_EQ(ExitStatus::kCompletedWithFailures, run_undo(UndoMode::kReal, undo_host));
  const std::string out = board.out().substr(out_from);
  for (const std::string line : {
           "\n            FORM?FEED? (RECORD 4) is no longer in SFUSERS.DAT: left\r\n",
           "\n ERROR: LEVEL OF BELL??BS? (RECORD 3) COULD NOT BE WRITTEN!\r\n",
           "\n           LINE?FEED (RECORD 2) was changed since: left at level 40\r\n",
           "\n                       ESC?[2J?[41m is back at level 20\r\n",
       }) {
    EXPECT_NE(std::string::npos, out.find(line)) << line << "in:\n" << out;
  }
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\r' || c == '\n') << "byte " << int{byte};
  }
}

}  // namespace
}  // namespace vordale::testing
