/*
 * Checks the text lists from which user files are made: what a good list parses to, which lines
 * are refused, and how a user becomes a 315-byte record. A parsed list goes on to build_user_file,
 * while encode_record takes one user and its record number.
 */
#include "tools/mkusers/user_list.h"

#include "gtest/gtest.h"

namespace vordale::mkusers {
namespace {

TEST(UserList, ParsesNamesCountsAndOptions) {
  const ParseResult r = parse_user_list(
      "# comment\n"
      "\n"
      "JOHN SMITH | 20 | 10 | 30\n"
      "\"  SPACED \" | -1 | 2147483647 | -2147483648\n"
      "ESC\\x1bNAME|+7|0|0|len=200\n"
      "\"PIPE \\| AND \\\"QUOTE\\\"\" | 1 | 2 | 3\n"
      "!partial 100\n");
  ASSERT_TRUE(r.list) << r.error;
  const auto& users = r.list->users;
  ASSERT_EQ(4u, users.size());
  EXPECT_EQ("JOHN SMITH", users[0].name);
  EXPECT_EQ(20, users[0].level);
  EXPECT_EQ(10, users[0].uploads);
  EXPECT_EQ(30, users[0].downloads);
  EXPECT_EQ("  SPACED ", users[1].name);
  EXPECT_EQ(INT32_MIN, users[1].downloads);
  EXPECT_EQ("ESC\x1bNAME", users[2].name);
  EXPECT_EQ(200, users[2].name_len);
  EXPECT_EQ("PIPE | AND \"QUOTE\"", users[3].name);
  EXPECT_EQ(100u, r.list->partial_bytes);
  // Four records and the partial piece: 4 * 315 + 100 = 1360 bytes.
  EXPECT_EQ(4u * 315 + 100, build_user_file(*r.list).size());
}

TEST(UserList, RejectsWhatItCannotMean) {
  // A partial piece of 315 bytes would be a whole record, and one before a user would push that
  // record out of place. The last name has 31 characters, one more than its area holds.
  for (const char* bad :
       {"A | 1 | 2\n", "A | x | 2 | 3\n", "A | 70000 | 2 | 3\n", "\"A | 1 | 2 | 3\n",
        "A | 1 | 2 | 3 | size=4\n", "!partial 315\n", "!partial 5\nA | 1 | 2 | 3\n",
        "0123456789012345678901234567890 | 1 | 2 | 3\n"}) {
    EXPECT_FALSE(parse_user_list(bad).list) << bad;
  }
}

TEST(UserList, RecordsDifferOutsideTheirFields) {
  const ListedUser user{
      .name = "A", .level = 1, .uploads = 2, .downloads = 3, .name_len = {}};
  const std::string one = encode_record(user, 1);
  const std::string two = encode_record(user, 2);
  ASSERT_EQ(315u, one.size());
  EXPECT_NE(one, two);  // a record copied to the wrong place would show
  EXPECT_EQ(1, one[0]);
  EXPECT_EQ('A', one[1]);
  EXPECT_EQ(1, one[114]);
  EXPECT_EQ(0, one[115]);
}

}  // namespace
}  // namespace vordale::mkusers
