#include "site/exempt.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

TEST(ExemptList, LooksNamesUpAsTheBoardCompares) {
  const ExemptList list = parse_exempt_list(
      "john smith\r\n"
      "TRAILING \r\n"
      "\r\n"
      "\x82t\x82\r\n"  // CP437 lower-case e-acute
      "Last Line");
  struct Case {
    std::string name;
    bool exempt;
  };
  const std::vector<Case> cases = {
      {"JOHN SMITH", true},
      {"John Smith", true},
      {"john smith", true},
      {"JOHN SMITH ", false},  // a trailing space is part of a name
      {"TRAILING ", true},
      {"TRAILING", false},
      {"", true},  // the blank line is an empty name
      {"\x82t\x82", true},
      {"\x90t\x90", false},  // accented letters compare exactly: no case folding
      {"LAST LINE", true},   // the last line needs no line end
      {"JOHN", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exempt, is_exempt_user(list, c.name)) << "'" << c.name << "'";
  }
}

TEST(ExemptList, EmptyFileExemptsNobody) {
  const ExemptList list = parse_exempt_list("");
  EXPECT_FALSE(is_exempt_user(list, ""));
  EXPECT_FALSE(is_exempt_user(list, "ANYONE"));
}

TEST(ExemptList, KeepsEachNameOnce) {
  const ExemptList list = parse_exempt_list("Sam\nSAM\nsam\nSam \n");
  EXPECT_EQ(2u, list.names.size());  // "sam" and "sam "
  EXPECT_TRUE(is_exempt_user(list, "sAm"));
  EXPECT_TRUE(is_exempt_user(list, "SAM "));
}

TEST(ExemptList, EndOfFileEndsTheList) {
  const ExemptList list = parse_exempt_list("FIRST\n\x1aSECOND\n");
  EXPECT_TRUE(is_exempt_user(list, "first"));
  EXPECT_FALSE(is_exempt_user(list, "second"));
  EXPECT_FALSE(is_exempt_user(list, ""));  // no blank entry is made at the end
}

// Names as long as a record holds (30 characters), as many as a board has.
TEST(ExemptList, HoldsManyLongNames) {
  const auto name = [](int i) {
    std::string text = "Name Number " + std::to_string(i);
    return text + std::string(30 - text.size(), '.');
  };
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    bytes += name(i) + "\n";
  }
  const ExemptList list = parse_exempt_list(bytes);
  EXPECT_TRUE(is_exempt_user(list, "NAME NUMBER 19999" + name(19999).substr(17)));
  EXPECT_FALSE(is_exempt_user(list, "NAME NUMBER 20000" + name(20000).substr(17)));
}

// A line longer than any name matches no user, not even the one its first 30
// characters name, and costs no more than 31 characters however long it is.
TEST(ExemptList, ALineLongerThanANameMatchesNoUser) {
  const std::string thirty(30, 'Q');
  const ExemptList list = parse_exempt_list(thirty + std::string(1 << 20, 'Q') + "\n");
  EXPECT_FALSE(is_exempt_user(list, thirty));
  ASSERT_EQ(1u, list.names.size());
  EXPECT_EQ(31u, list.names[0].size());
}

}  // namespace
}  // namespace vordale
