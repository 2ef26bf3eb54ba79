#include "site/exempt.h"

#include <algorithm>
#include <array>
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

  // Every listed name is found whatever the list's size (its filter grows with it),
  // and few of the names not listed get past the filter to the table (under 2.5%: one
  // bit a name let through 3.6% to 6% of them).
  for (const int count : {1, 7, 64, 1000, 5000, 20000}) {
    SCOPED_TRACE(count);
    std::string some;
    for (int i = 0; i < count; ++i) {
      some += name(i) + "\r\n";
    }
    const ExemptList few = parse_exempt_list(some);
    std::array<char, kPaddedNameRoom> area{};
    const auto padded = [&area](const std::string& text) {
      std::copy(text.begin(), text.end(), area.begin());
      return PaddedName{std::string_view(area.data(), text.size())};
    };
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(is_exempt_user(few, padded(name(i)))) << i;
    }
    constexpr int kOthers = 100000;
    int passed = 0;
    for (int i = count; i < count + kOthers; ++i) {
      const PaddedName other = padded(name(i));
      ASSERT_FALSE(is_exempt_user(few, other)) << i;
      passed +=
          exempt_detail::filter_passes(few, exempt_detail::padded_word_hash(other.text))
              ? 1
              : 0;
    }
    EXPECT_GT(kOthers / 40, passed) << "of " << kOthers << " names not listed";
  }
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

// Names made of the bytes on either side of A-Z and a-z, and of the bytes that
// differ from them only in the case bit (@ and `, [ and {, 0xC1 and 0xE1), in every
// length a record holds: the list finds a name exactly when it equals a listed one
// with A to Z folded, looked up as a string or as a record's name area with other
// bytes after it.
TEST(ExemptList, FoldsOnlyAToZWhateverTheBytesAround) {
  const std::string alphabet = std::string("@AZ[`az{\x01!\x80\xC1\xE1\xDA\xFA ", 16);
  const auto fold = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  };
  // Pseudo-random names, each from a seed: the same seed gives the same name.
  const auto make = [&alphabet](uint32_t seed, size_t length) {
    std::string name;
    for (size_t k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      name.push_back(alphabet[(seed >> 16) % alphabet.size()]);
    }
    return name;
  };
  std::string text;
  std::vector<std::string> listed;
  for (uint32_t i = 0; i < 600; ++i) {
    listed.push_back(make(i, i % 31));
    text += listed.back() + "\r\n";
  }
  const ExemptList list = parse_exempt_list(text);
  std::vector<std::string> folded;
  for (const std::string& name : listed) {
    folded.push_back(fold(name));
  }
  int found = 0;
  for (uint32_t i = 0; i < 6000; ++i) {
    // A listed name with some of its bytes changed to their case-bit twins, or a
    // name of its own.
    std::string name = i % 3 == 2 ? make(i * 7919u, i % 31) : listed[i % listed.size()];
    for (size_t k = 0; k < name.size(); ++k) {
      if (((i >> (k % 8)) & 1) != 0 && (i % 5) != 0) {
        name[k] = static_cast<char>(name[k] ^ 0x20);
      }
    }
    const bool expected =
        std::find(folded.begin(), folded.end(), fold(name)) != folded.end();
    found += expected ? 1 : 0;
    ASSERT_EQ(expected, is_exempt_user(list, name)) << i;
    std::array<char, 40> area{};
    area.fill('\xC1');
    std::copy(name.begin(), name.end(), area.begin());
    ASSERT_EQ(expected, is_exempt_user(
                            list, PaddedName{std::string_view(area.data(), name.size())}))
        << i;
  }
  EXPECT_LT(1000, found);  // both answers are asked often
  EXPECT_GT(5000, found);
}

}  // namespace
}  // namespace vordale
