#include "bulletin/document.h"

#include <string>

#include "bulletin/bulletin_file.h"
#include "gtest/gtest.h"
#include "memory_host.h"

namespace vordale {
namespace {

std::string bytes_of(const Document& doc) {
  std::string file;
  doc.for_each_block([&file](std::string_view b) {
    file.append(b);
    return true;
  });
  return file;
}

TEST(Document, KeepsCopiesInOrder) {
  Document doc;
  EXPECT_EQ(0u, doc.total_lines());
  std::string source = "abc";
  doc.append_doc_line(source);
  EXPECT_EQ(5u, doc.pool_bytes());  // its text and CR LF
  source = "overwritten";           // the store holds its own copy
  doc.append_doc_line("");
  doc.append_doc_line("abc");  // the same text twice is stored twice
  doc.append_doc_line("\x02\x0c");
  EXPECT_EQ(4u, doc.total_lines());
  EXPECT_EQ(5u + 2 + 5 + 4, doc.pool_bytes());
  EXPECT_EQ("abc\r\n\r\nabc\r\n\x02\x0c\r\n", bytes_of(doc));
}

TEST(Document, HoldsTheBulletinsBytes) {
  Document doc;
  doc.append_doc_line("\x02\x0c");
  doc.append_doc_line("LINE\nFEED");  // a line feed of its own goes out as CR LF
  doc.append_doc_line("");
  std::string file;
  EXPECT_TRUE(doc.for_each_block([&file](std::string_view b) {
    file.append(b);
    return true;
  }));
  EXPECT_EQ("\x02\x0c\r\nLINE\r\nFEED\r\n\r\n", file);
  EXPECT_EQ(file.size(), doc.pool_bytes());
  EXPECT_FALSE(doc.for_each_block([](std::string_view) { return false; }));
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
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    expected += (i == 777 ? huge : "line " + std::to_string(i)) + "\r\n";
  }
  EXPECT_EQ(expected, bytes_of(doc));
  uint64_t bytes = 0;
  size_t blocks = 0;
  doc.for_each_block([&](std::string_view b) {
    bytes += b.size();
    ++blocks;
    return true;
  });
  EXPECT_EQ(doc.pool_bytes(), bytes);
  EXPECT_GE(blocks, 2u);
}

// The file as the run writes it, through its fixed buffer, against the same lines
// held whole: lines of one line (given as such or not), of several, empty ones,
// lines that cross the buffer's mark and one longer than the whole buffer.
TEST(BulletinFile, WritesTheBytesTheLinesMake) {
  testing::MemoryHost memory;
  Host host = memory.host();
  Document held;
  {
    BulletinFile file(host.files, BulletinWanted::kYes);
    const std::string huge(size_t{3} << 20, 'H');
    for (int i = 0; i < 40000; ++i) {
      std::string line = std::string(static_cast<size_t>(i % 131), ' ') + "USER " +
                         std::to_string(i) + " remains at level 20";
      if (i % 1000 == 7) {
        line = "TWO\nLINES " + std::to_string(i) + "\n";
      } else if (i % 1000 == 8) {
        line.clear();
      } else if (i == 23456) {
        line = huge + "\n" + huge;
      }
      if (i % 2 == 0 && line.find('\n') == std::string::npos) {
        file.append_one_line(line);  // a line known to hold no LF
      } else {
        file.append_doc_line(line);
      }
      held.append_doc_line(line);
    }
    EXPECT_EQ(40000u, file.total_lines());
    ASSERT_TRUE(file.finish().ok());
  }
  const std::optional<std::string> written = memory.read(std::string(kBulletinFileName));
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == bytes_of(held));
  EXPECT_EQ(held.pool_bytes(), written->size());
}

}  // namespace
}  // namespace vordale
