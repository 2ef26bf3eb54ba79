/*
 * Cuts DOS paths as plain text, without asking DOS: each function finds the last separator and
 * works from there.
 */
#include "platform/dos/dos_names.h"

namespace vordale::dos {

namespace {
constexpr const char* kSeparators = "\\/:";
}

std::string new_file_path(const std::string& path) {
  const size_t separator = path.find_last_of(kSeparators);
  const size_t name_start = separator == std::string::npos ? 0 : separator + 1;
  // The search starts at the name, so a dot in a directory is not taken for the extension's:
  // A.B\FILE becomes A.B\FILE.$$$.
  const size_t dot = path.find('.', name_start);
  if (dot == std::string::npos) {
    return path + ".$$$";
  }
  // An extension of one character is kept whole: X.C gives X.C$.
  return path.substr(0, dot + 1) + path.substr(dot + 1, 2) + "$";
}

std::string name_part(const std::string& path) {
  const size_t separator = path.find_last_of(kSeparators);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string beside(const std::string& started_from, const std::string& program) {
  const size_t separator = started_from.find_last_of(kSeparators);
  return (separator == std::string::npos ? std::string()
                                         : started_from.substr(0, separator + 1)) +
         program;
}

}  // namespace vordale::dos
