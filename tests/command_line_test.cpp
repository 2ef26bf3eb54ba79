#include "run/command_line.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

TEST(ConvertArgument, DecimalWithSixteenBitWrap) {
  const std::vector<std::pair<std::string, int16_t>> cases = {
      {"20", 20},
      {"20x", 20},  // trailing non-digits are ignored
      {"+7", 7},
      {"-5", -5},
      {"32767", 32767},
      {"32768", -32768},
      {"65535", -1},
      {"65536", 0},
      {"-32769", 32767},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {" \t\n\v\f\r42", 42},  // C's white space is skipped
      {"\xa0"
       "42",
       0},  // other bytes are not
      {"4 2", 4},
      {"--help", 0},
      // Any number of digits is reduced modulo 65536: 10^20 is a multiple of 2^16.
      {"99999999999999999999", -1},
      {"123456789012345678901234567890", 2770},
      {"-123456789012345678901234567890", -2770},
      {"000000000000000000000000000020", 20},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(value, convert_argument(text)) << "'" << text << "'";
  }
}

TEST(IsHelpWord, ExactWordsOnly) {
  for (const char* word : {"--help", "-h", "/?", "--version"}) {
    EXPECT_TRUE(is_help_word(word)) << word;
  }
  for (const char* word : {"--HELP", "-H", "help", "--help ", "", "-?"}) {
    EXPECT_FALSE(is_help_word(word)) << word;
  }
}

}  // namespace
}  // namespace vordale
