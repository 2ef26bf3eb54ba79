// Text between the program's bytes and Windows' UTF-16: paths are bytes in the ANSI
// code page, as the board's files hold them.
#pragma once

#include <string>
#include <string_view>

namespace vordale {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view wide);

}  // namespace vordale
