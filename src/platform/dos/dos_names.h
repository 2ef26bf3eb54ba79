// Names the DOS host makes for files: DOS names have at most 8 characters, a dot
// and at most 3 more.
#pragma once

#include <string>

namespace vordale::dos {

// The name a new file is written under beside `path` before it takes its place:
// the extension's first two characters and "$" (VORDALE.BBS: VORDALE.BB$), a name
// the board never shows; a name without extension gets ".$$$".
std::string new_file_path(const std::string& path);

// The last component of `path` (after its last "\\", "/" or ":").
std::string name_part(const std::string& path);

// The program `program` in the directory of `started_from`, a program's full path
// as DOS gives it (C:\BBS\VORDALE.EXE and VORUNDO.EXE: C:\BBS\VORUNDO.EXE).
std::string beside(const std::string& started_from, const std::string& program);

}  // namespace vordale::dos
