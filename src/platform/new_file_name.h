// The name a file that replaces another whole is written under before it is put in
// that file's place: ".NAME.<pid>.new" beside NAME, hidden, and with no name the
// board shows. The same on the POSIX and the Windows host, so a leftover of a killed
// run is known by its name on either; the DOS host, held to 8.3 names, makes its
// own (dos_names.h). Only names here; the host opens and removes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vordale {

// The part of `path` up to and with its last separator ('/', and on Windows also
// '\\' and a drive's ':'); empty when `path` has none.
template <typename Char>
std::basic_string<Char> directory_part(std::basic_string_view<Char> path);

// The last component of `path`.
template <typename Char>
std::basic_string<Char> name_part(std::basic_string_view<Char> path);

// The new file's path for `target` written by process `pid`:
// "dir/.NAME.<pid>.new".
template <typename Char>
std::basic_string<Char> new_file_path(std::basic_string_view<Char> target, uint64_t pid);

// The process number in `entry`, a name found in `target`'s directory, when it is
// the new file of some run for `target` (".NAME.<digits>.new"); nothing otherwise.
// Whether that run is gone is the host's to find out.
template <typename Char>
std::optional<uint64_t> new_file_pid(std::basic_string_view<Char> entry,
                                     std::basic_string_view<Char> target);

}  // namespace vordale
