#include "site/config.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vordale {
namespace {

TEST(ParseConfig, EmptyFileGivesEveryDefault) {
  const Config c = parse_config("");
  EXPECT_EQ("", c.filepath);
  EXPECT_EQ("SFUSERS.DAT", c.filename);
  EXPECT_FALSE(c.exempt_use);
  EXPECT_FALSE(c.writefile_use);
  EXPECT_FALSE(c.ulds_dlds);
  EXPECT_EQ(ZeroTransfer::kToBadLevel, c.zero_to_zero);
  EXPECT_EQ(0, c.outlines);
  EXPECT_EQ((std::array<std::string, 3>{}), c.bbs_lines);
}

TEST(ParseConfig, SampleFile) {
  const Config c = parse_config(
      "C:\\BBS\\\r\nY\r\nY\r\nN\r\nN\r\n2\r\nUpload more, download more!\r\n"
      "Keep your ratio at 1:5 or better.\r\nnot read\r\n");
  EXPECT_EQ("C:\\BBS\\SFUSERS.DAT", c.filename);
  EXPECT_TRUE(c.exempt_use);
  EXPECT_TRUE(c.writefile_use);
  EXPECT_FALSE(c.ulds_dlds);
  EXPECT_EQ(ZeroTransfer::kKeepLevel, c.zero_to_zero);
  EXPECT_EQ(2, c.outlines);
  EXPECT_EQ("Upload more, download more!", c.bbs_lines[0]);
  EXPECT_EQ("Keep your ratio at 1:5 or better.", c.bbs_lines[1]);
  EXPECT_EQ("", c.bbs_lines[2]);
}

TEST(ParseConfig, OptionsCountByTheirFirstCharacter) {
  struct Case {
    std::string line;  // the text of lines 2 to 4
    bool on;
  };
  const std::vector<Case> yes_no = {
      {"Y", true},   {"y", true},   {"Yes, use the list", true},
      {"yes", true}, {" Y", false}, {"1", false},
      {"N", false},  {"", false},
  };
  for (const Case& c : yes_no) {
    const Config config =
        parse_config("\n" + c.line + "\n" + c.line + "\n" + c.line + "\n");
    EXPECT_EQ(c.on, config.exempt_use) << c.line;
    EXPECT_EQ(c.on, config.writefile_use) << c.line;
    EXPECT_EQ(c.on, config.ulds_dlds) << c.line;
  }

  constexpr ZeroTransfer kKeep = ZeroTransfer::kKeepLevel;
  constexpr ZeroTransfer kDown = ZeroTransfer::kToBadLevel;
  constexpr ZeroTransfer kUp = ZeroTransfer::kToGoodLevel;
  const std::vector<std::pair<std::string, ZeroTransfer>> policies = {
      {"N", kKeep}, {"n", kKeep}, {"No change", kKeep}, {"D", kDown},  {"d", kDown},
      {"U", kUp},   {"u", kUp},   {"X", kDown},         {" U", kDown}, {"", kDown},
  };
  for (const auto& [line, policy] : policies) {
    EXPECT_EQ(policy, parse_config("\n\n\n\n" + line + "\n").zero_to_zero) << line;
  }

  // A first character of 0 to 3 is the count. "4" gives 0 and is not lowered to 3, while "2 lines"
  // still gives 2.
  const std::vector<std::pair<std::string, int16_t>> counts = {
      {"0", 0}, {"1", 1},  {"2 lines", 2}, {"3", 3},
      {"4", 0}, {" 1", 0}, {"x", 0},       {"", 0},
  };
  for (const auto& [line, count] : counts) {
    EXPECT_EQ(count, parse_config("\n\n\n\n\n" + line + "\nA\nB\nC\n").outlines) << line;
  }
}

TEST(ParseConfig, FooterLines) {
  const std::string head = "\n\n\n\n\n";
  // Only the counted lines are read, each cut to 69 characters.
  Config c = parse_config(head + "1\n" + std::string(75, 'a') + "\nsecond\n");
  EXPECT_EQ(std::string(69, 'a'), c.bbs_lines[0]);
  EXPECT_EQ("", c.bbs_lines[1]);

  // Three counted but one present: the others are empty.
  c = parse_config(head + "3\nonly one");
  // outlines keeps the count asked for, not the number of texts found, so code that loops up to it
  // can meet empty strings.
  EXPECT_EQ(3, c.outlines);
  EXPECT_EQ("only one", c.bbs_lines[0]);
  EXPECT_EQ("", c.bbs_lines[1]);
  EXPECT_EQ("", c.bbs_lines[2]);

  // A count of 0 reads none even when lines follow.
  c = parse_config(head + "0\nA\nB\n");
  EXPECT_EQ("", c.bbs_lines[0]);

  // Texts keep their spaces and any "%"; a line of 80 characters stays one line.
  c = parse_config(head + "2\n  100% ratio  \n" + std::string(80, 'b') + "\n");
  EXPECT_EQ("  100% ratio  ", c.bbs_lines[0]);
  EXPECT_EQ(std::string(69, 'b'), c.bbs_lines[1]);
}

TEST(ParseConfig, DirectoryLine) {
  struct Case {
    std::string bytes;
    std::string filename;
  };
  // The directory is a plain prefix to the file name. A Ctrl-Z as the first byte ends the text
  // there, which leaves the bare name, and a directory of 202 characters is kept whole, unlike a
  // footer text.
  const std::vector<Case> cases = {
      {"/srv/bbs/\n", "/srv/bbs/SFUSERS.DAT"},
      {"C:\\BBS", "C:\\BBSSFUSERS.DAT"},      // no separator added, as on DOS
      {"C:\\BBS\\", "C:\\BBS\\SFUSERS.DAT"},  // a last line without a line end keeps all
      {"data/\r\nY\r\n", "data/SFUSERS.DAT"},
      {"\x1a/srv/bbs/\n", "SFUSERS.DAT"},
      {"/" + std::string(200, 'd') + "/\n", "/" + std::string(200, 'd') + "/SFUSERS.DAT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.filename, parse_config(c.bytes).filename);
  }
}

TEST(ParseConfig, CrLfAndLfGiveTheSameValues) {
  const std::string lf = "dir/\nY\nn\ny\nU\n1\nfooter\n";
  std::string crlf;
  for (const char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  }
  const Config a = parse_config(lf);
  const Config b = parse_config(crlf);
  EXPECT_EQ(a.filename, b.filename);
  EXPECT_EQ(a.exempt_use, b.exempt_use);
  EXPECT_EQ(a.writefile_use, b.writefile_use);
  EXPECT_EQ(a.ulds_dlds, b.ulds_dlds);
  EXPECT_EQ(a.zero_to_zero, b.zero_to_zero);
  EXPECT_EQ(a.bbs_lines, b.bbs_lines);
  // Comparing the two results alone would also pass if both footers were empty, so the text itself
  // is checked, with no CR left on it.
  EXPECT_EQ("footer", b.bbs_lines[0]);
}

}  // namespace
}  // namespace vordale
