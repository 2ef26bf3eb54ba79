#include "bulletin/layout.h"

namespace vordale {

namespace {

constexpr std::string_view kVersionLeft = "    \xba VORDALE Version ";
constexpr std::string_view kVersionRight = "        By Quendrasolix \xba";
constexpr std::string_view kFrameLeft = "    \xba ";
constexpr std::string_view kFrameRight = " \xba";

std::string border(char left, char right) {
  return "    " + frame_rule(left, right);
}

}  // namespace

std::string pad_right(std::string_view text, size_t width) {
  // Text longer than the width comes back whole, never cut.
  std::string out(text);
  if (out.size() < width) {
    out.append(width - out.size(), ' ');
  }
  return out;
}

std::string build_version_line(std::string_view padded) {
  std::string line(kVersionLeft);
  line.append(padded);
  line.append(kVersionRight);
  return line;
}

// The sides take 8 characters, so the text must come padded to 69 to meet the border.
std::string frame_bbs_line(std::string_view padded_footer_line) {
  std::string line(kFrameLeft);
  line.append(padded_footer_line);
  line.append(kFrameRight);
  return line;
}

void append_bulletin_header(BulletinLines& doc, std::string_view version_line) {
  doc.append_doc_line(kClearScreenLine);
  doc.append_doc_line(border(kBoxTopLeft, kBoxTopRight));
  doc.append_doc_line(version_line);
  doc.append_doc_line(border(kBoxBottomLeft, kBoxBottomRight));
  doc.append_doc_line(kBlankLine);
}

void append_bulletin_footer(BulletinLines& doc, int outlines,
                            const std::array<std::string, 3>& framed_lines) {
  doc.append_doc_line(kBlankLine);
  if (outlines >= 1 && outlines <= 3) {
    doc.append_doc_line(border(kBoxTopLeft, kBoxTopRight));
    for (int k = 0; k < outlines; ++k) {
      doc.append_doc_line(framed_lines[static_cast<size_t>(k)]);
    }
    doc.append_doc_line(border(kBoxBottomLeft, kBoxBottomRight));
  }
  doc.append_doc_line(kMorePromptLine);
}

}  // namespace vordale
