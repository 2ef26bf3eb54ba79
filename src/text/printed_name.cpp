/*
 * Builds a printed name in a std::string; one byte in gives one byte out, so the reservation
 * suffices.
 */
#include "text/printed_name.h"

namespace vordale {

void append_printed_name(std::string& out, std::string_view name) {
  for (const char c : name) {
    out.push_back(printed_name_byte(c));
  }
}

std::string printed_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  append_printed_name(out, name);
  return out;
}

}  // namespace vordale
