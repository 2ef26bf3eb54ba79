/*
 * Builds the name ".NAME.PID.new" beside a target file, and reads the pid back out of a directory
 * entry that has this form for the same target. The builder and the reader share the pattern only
 * by convention, so a change to one needs the same change in the other.
 */
#include "platform/new_file_name.h"

namespace vordale {

namespace {

template <typename Char>
bool is_separator(Char c) {
#ifdef _WIN32
  return c == Char('/') || c == Char('\\') || c == Char(':');
#else
  return c == Char('/');
#endif
}

template <typename Char>
size_t name_start(std::basic_string_view<Char> path) {
  // `i` stays one past the character tested, so the unsigned count stops at 0 without wrapping and
  // is already the name's start when a separator is found.
  for (size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      return i;
    }
  }
  return 0;
}

// Converts character by character, which is right only for ASCII input.
template <typename Char>
std::basic_string<Char> widened(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

}  // namespace

template <typename Char>
std::basic_string<Char> directory_part(std::basic_string_view<Char> path) {
  return std::basic_string<Char>(path.substr(0, name_start(path)));
}

template <typename Char>
std::basic_string<Char> name_part(std::basic_string_view<Char> path) {
  return std::basic_string<Char>(path.substr(name_start(path)));
}

template <typename Char>
std::basic_string<Char> new_file_path(std::basic_string_view<Char> target, uint64_t pid) {
  std::basic_string<Char> path = directory_part(target);
  path += Char('.');
  path += target.substr(name_start(target));
  path += Char('.');
  path += widened<Char>(std::to_string(pid));
  path += widened<Char>(".new");
  return path;
}

template <typename Char>
std::optional<uint64_t> new_file_pid(std::basic_string_view<Char> entry,
                                     std::basic_string_view<Char> target) {
  const std::basic_string_view<Char> name = target.substr(name_start(target));
  const std::basic_string<Char> suffix = widened<Char>(".new");
  // "." NAME "." at least one digit ".new"
  if (entry.size() < name.size() + 2 + 1 + suffix.size() || entry[0] != Char('.') ||
      entry.substr(1, name.size()) != name || entry[1 + name.size()] != Char('.') ||
      !entry.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::basic_string_view<Char> digits =
      entry.substr(name.size() + 2, entry.size() - name.size() - 2 - suffix.size());
  // Nineteen digits stay below 2^64, so the sum below cannot overflow; twenty could.
  if (digits.empty() || digits.size() > 19) {
    return std::nullopt;
  }
  uint64_t pid = 0;
  for (const Char c : digits) {
    if (c < Char('0') || c > Char('9')) {
      return std::nullopt;
    }
    pid = pid * 10 + static_cast<uint64_t>(c - Char('0'));
  }
  return pid;
}

// The templates are defined only in this file, so another character type needs its own lines here
// to link.
template std::string directory_part(std::string_view);
template std::wstring directory_part(std::wstring_view);
template std::string name_part(std::string_view);
template std::wstring name_part(std::wstring_view);
template std::string new_file_path(std::string_view, uint64_t);
template std::wstring new_file_path(std::wstring_view, uint64_t);
template std::optional<uint64_t> new_file_pid(std::string_view, std::string_view);
template std::optional<uint64_t> new_file_pid(std::wstring_view, std::wstring_view);

}  // namespace vordale
