#include "site/exempt.h"

#include "platform/dos_text.h"

namespace vordale {

std::string fold_name(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

ExemptList parse_exempt_list(std::string_view bytes) {
  ExemptList list;
  DosLineReader reader(bytes);
  std::string line;
  while (reader.read_line(line)) {
    list.keys.insert(fold_name(line));
  }
  return list;
}

std::optional<ExemptList> load_exempt_list(FileSystem& files) {
  const std::optional<std::string> bytes = files.read_file(std::string(kExemptFileName));
  if (!bytes) {
    return std::nullopt;
  }
  return parse_exempt_list(*bytes);
}

bool is_exempt_user(const ExemptList& list, std::string_view username) {
  if (list.keys.empty()) {
    return false;
  }
  return list.keys.contains(fold_name(username));
}

}  // namespace vordale
