// The DOS host's pure parts, run natively: the command tail split into words, and
// the names the host makes for new files and for the undo program.
#include "platform/dos/dos_names.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/dos/command_tail.h"

namespace vordale::dos {
namespace {

// A command tail as DOS lays it out: the length byte, the text, CR.
std::array<uint8_t, 128> tail_of(const std::string& text) {
  std::array<uint8_t, 128> tail{};
  tail[0] = static_cast<uint8_t>(text.size());
  std::memcpy(tail.data() + 1, text.data(), text.size());
  tail[1 + text.size()] = '\r';
  return tail;
}

TEST(CommandTail, SplitsAsDosProgramsDo) {
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" 20 30 15 5", {"20", "30", "15", "5"}},
      {"\t20\t 30  ", {"20", "30"}},
      {" \"20\" \"30\"", {"20", "30"}},
      {" \"\" 5", {"", "5"}},
      {" \"2 0\" x", {"2 0", "x"}},
      {" -n --undo", {"-n", "--undo"}},
      {" a\"b c\"d", {"ab cd"}},
      {" \"open", {"open"}},
      {" /?", {"/?"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.words, split_command_tail(tail_of(c.text))) << c.text;
  }
}

TEST(CommandTail, EndsAtItsLengthOrCr) {
  std::array<uint8_t, 128> tail = tail_of(" 20 30");
  tail[0] = 3;  // " 20": what follows is not part of the tail
  EXPECT_EQ(std::vector<std::string>{"20"}, split_command_tail(tail));
  tail = tail_of(" 20\r30");
  EXPECT_EQ(std::vector<std::string>{"20"}, split_command_tail(tail));
  tail.fill('x');
  tail[0] = 0xFF;  // a length past the tail's room is cut to it
  EXPECT_EQ(std::vector<std::string>{std::string(127, 'x')}, split_command_tail(tail));
}

TEST(CommandTail, IsWholeOnlyWhenEndedByCr) {
  const struct {
    size_t length;
    bool cr_after;  // a CR right after the tail, where DOS puts one
    bool whole;
  } cases[] = {
      // clang-format off
      {0, true, true},      // no arguments
      {20, true, true},
      {125, true, true},    // the longest line surely whole
      {126, true, false},   // DOSBox cuts a longer line to 126 and puts CR after it
      {126, false, false},  // other versions leave out the CR
      {20, false, false},
      {127, false, false},  // a length with no room for the CR
      {255, false, false},
      // clang-format on
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 128> tail{};
    tail.fill('5');
    tail[0] = static_cast<uint8_t>(c.length);
    if (c.cr_after) {
      tail[1 + c.length] = '\r';
    }
    EXPECT_EQ(c.whole, command_tail_whole(tail)) << c.length;
  }
}

TEST(DosNames, NewFilesBesideTheirTargets) {
  const struct {
    std::string target;
    std::string new_file;
  } cases[] = {
      {"VORDALE.BBS", "VORDALE.BB$"},
      {"VORDALE.UND", "VORDALE.UN$"},
      {"C:\\BBS\\VORDALE.BBS", "C:\\BBS\\VORDALE.BB$"},
      {"D:BULL.B", "D:BULL.B$"},
      {"NOEXT", "NOEXT.$$$"},
      {"C:\\A.B\\NOEXT", "C:\\A.B\\NOEXT.$$$"},
      {"data/VORDALE.BBS", "data/VORDALE.BB$"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.new_file, new_file_path(c.target)) << c.target;
  }
}

TEST(DosNames, NamePartAfterTheLastSeparator) {
  EXPECT_EQ("VORDALE.UND", name_part("VORDALE.UND"));
  EXPECT_EQ("VORDALE.UND", name_part("C:\\BBS\\VORDALE.UND"));
  EXPECT_EQ("VORDALE.UND", name_part("D:VORDALE.UND"));
  EXPECT_EQ("VORDALE.UND", name_part("data/VORDALE.UND"));
  EXPECT_EQ("", name_part("C:\\BBS\\"));
}

TEST(DosNames, TheUndoProgramBesideTheRun) {
  EXPECT_EQ("C:\\BBS\\VORUNDO.EXE", beside("C:\\BBS\\VORDALE.EXE", "VORUNDO.EXE"));
  EXPECT_EQ("C:VORUNDO.EXE", beside("C:VORDALE.EXE", "VORUNDO.EXE"));
  EXPECT_EQ("VORUNDO.EXE", beside("VORDALE.EXE", "VORUNDO.EXE"));
  EXPECT_EQ("VORUNDO.EXE", beside("", "VORUNDO.EXE"));
}

}  // namespace
}  // namespace vordale::dos
