#include "bulletin/document.h"

#include <string>

#include "gtest/gtest.h"

namespace vordale {
namespace {

TEST(Document, KeepsCopiesInOrder) {
  Document doc;
  EXPECT_EQ(0u, doc.total_lines());
  std::string source = "abc";
  doc.append_doc_line(source);
  EXPECT_EQ(4u, doc.pool_bytes());  // its text and a terminator
  source = "overwritten";           // the store holds its own copy
  doc.append_doc_line("");
  doc.append_doc_line("abc");  // the same text twice is stored twice
  doc.append_doc_line("\x02\x0c");
  EXPECT_EQ(4u, doc.total_lines());
  EXPECT_EQ(4u + 1 + 4 + 3, doc.pool_bytes());
  EXPECT_EQ("abc", doc.line(0));
  EXPECT_EQ("", doc.line(1));
  EXPECT_EQ("abc", doc.line(2));
  EXPECT_EQ("\x02\x0c", doc.line(3));
}

TEST(Document, HasNoFixedCapacity) {
  // Far past the old 32767 bytes and 999 lines, across many blocks, with a line
  // larger than a block among them.
  Document doc;
  const std::string huge(3u << 20, 'h');
  for (int i = 0; i < 200000; ++i) {
    doc.append_doc_line(i == 777 ? huge : "line " + std::to_string(i));
  }
  ASSERT_EQ(200000u, doc.total_lines());
  EXPECT_EQ("line 0", doc.line(0));
  EXPECT_EQ("line 776", doc.line(776));
  EXPECT_EQ(huge, doc.line(777));
  EXPECT_EQ("line 778", doc.line(778));
  EXPECT_EQ("line 199999", doc.line(199999));
  for (size_t i = 1000; i < 200000; i += 997) {
    EXPECT_EQ("line " + std::to_string(i), doc.line(i));
  }
}

}  // namespace
}  // namespace vordale
