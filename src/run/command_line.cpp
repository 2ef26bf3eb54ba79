#include "run/command_line.h"

#include <initializer_list>

namespace vordale {

namespace {

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string spaces(size_t n) {
  return std::string(n, ' ');
}

}  // namespace

int16_t convert_argument(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint16_t value = 0;  // arithmetic modulo 65536 from the first digit on
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  if (negative) {
    value = static_cast<uint16_t>(0u - value);
  }
  return static_cast<int16_t>(value);
}

bool is_help_word(std::string_view text) {
  return text == "--help" || text == "-h" || text == "/?" || text == "--version";
}

std::string usage_screen(std::string_view version) {
  // Built by appending: each row starts on a new line and the glyph columns stand
  // under "level good bad ratio".
  std::string s;
  const auto row = [&s](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      s.append(piece);
    }
  };
  const std::string sp4 = spaces(4);
  const std::string sp5 = spaces(5);
  const std::string sp9 = spaces(9);
  std::string col = spaces(12);  // a new row, then the 11 spaces before the first glyph
  col[0] = '\n';
  row({"\n VORDALE Version ", version, spaces(16), "By Quendrasolix"});
  row({"\n", std::string(79, '-')});
  row({"\n\n Command Format is:\n"});
  row({"\n VORDALE level good bad ratio", spaces(20), "(EXAMPLE: VORDALE 20 30 15 5)"});
  row({col, "\x1e", sp4, "\x1e", sp4, "\x1e", sp4, "\x1e"});
  row({col, "\xb3", sp4, "\xb3", sp4, "\xb3", sp4, "\xc0 The Warning Ratio Desired"});
  row({col, "\xb3", sp4, "\xb3", sp4, "\xc0 The Level Desired For Users Who Violated"});
  row({col, "\xb3", sp4, "\xb3", sp9, "The Warning Ratio"});
  row({col, "\xb3", sp4, "\xc0 The Level Desired For Users Who Did Not"});
  row({col, "\xb3", sp9, "Violate The Warning Ratio"});
  row({col, "\xc0 The Access Level You Want To Scan For Ratio"});
  row({"\n", spaces(16), "Voilations"});
  row({"\n\n", sp5,
       "All the above parameters MUST BE INCLUDED and be in NUMERIC FORM!!"});
  row({"\n", sp5, "NO WILDCARDS ARE ALLOWED!\n"});
  return s;
}

}  // namespace vordale
