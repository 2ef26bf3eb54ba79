// Any bytes as EXEMPT.TXT, looked up with names taken from the same bytes: for every
// name a record can hold (at most 30 bytes), the hashed lookup answers exactly as a
// plain scan of the list comparing A to Z without case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "site/exempt.h"
#include "text/dos_text.h"
#include "userfile/users.h"

namespace {

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 32);
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const vordale::ExemptList list = vordale::parse_exempt_list(bytes);

  std::vector<std::string> lines;
  vordale::DosLineReader reader(bytes);
  std::string line;
  while (reader.read_line(line)) {
    lines.push_back(line);
  }
  // Candidates: every line, every line with its case flipped, and pieces of the input.
  std::vector<std::string> names = lines;
  for (const std::string& l : lines) {
    std::string flipped = l;
    for (char& c : flipped) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        c = static_cast<char>(c ^ 0x20);
    }
    names.push_back(flipped);
    names.push_back(l + " ");
  }
  for (size_t at = 0; at < bytes.size() && at < 64; at += 7) {
    names.push_back(bytes.substr(at, 12));
  }
  names.push_back("");
  for (const std::string& name : names) {
    if (name.size() > vordale::kNameWidth) {
      continue;  // no user has such a name
    }
    bool expected = false;
    for (const std::string& l : lines) {
      expected = expected || same_name(l, name);
    }
    FUZZ_CHECK(expected == vordale::is_exempt_user(list, name));
  }
  return 0;
}
