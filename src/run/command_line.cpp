#include "run/command_line.h"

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
  const std::string col = "\n" + spaces(11);  // the glyph column under "level"
  const std::string bar = "\xb3" + spaces(4);
  std::string s;
  s += "\n VORDALE Version " + std::string(version) + spaces(16) + "By Quendrasolix";
  s += "\n" + std::string(79, '-');
  s += "\n\n Command Format is:\n";
  s += "\n VORDALE level good bad ratio" + spaces(20) + "(EXAMPLE: VORDALE 20 30 15 5)";
  s += col + "\x1e" + spaces(4) + "\x1e" + spaces(4) + "\x1e" + spaces(4) + "\x1e";
  s += col + bar + bar + bar + "\xc0 The Warning Ratio Desired";
  s += col + bar + bar + "\xc0 The Level Desired For Users Who Violated";
  s += col + bar + "\xb3" + spaces(9) + "The Warning Ratio";
  s += col + bar + "\xc0 The Level Desired For Users Who Did Not";
  s += col + "\xb3" + spaces(9) + "Violate The Warning Ratio";
  s += col + "\xc0 The Access Level You Want To Scan For Ratio";
  s += "\n" + spaces(16) + "Voilations";
  s += "\n\n" + spaces(5) +
       "All the above parameters MUST BE INCLUDED and be in NUMERIC FORM!!";
  s += "\n" + spaces(5) + "NO WILDCARDS ARE ALLOWED!\n";
  return s;
}

}  // namespace vordale
