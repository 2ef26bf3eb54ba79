// vordale-mkusers: writes a SFUSERS.DAT from a readable user list, or a large random
// board for benchmarks.
//
//   vordale-mkusers LIST OUT                       (mkusers.exe on Windows)
//   vordale-mkusers --random COUNT SEED LEVEL OUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/mkusers/user_list.h"

namespace {

// The name the program is installed under: mkusers.exe in the Windows zip.
#ifdef _WIN32
constexpr const char* kName = "mkusers";
#else
constexpr const char* kName = "vordale-mkusers";
#endif

int usage() {
  std::cerr << "usage: " << kName << " LIST OUT\n"
            << "       " << kName << " --random COUNT SEED LEVEL OUT\n";
  return 2;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes what is still buffered, so a write that fails only then also
  // makes the result false. A failed open has already left the stream in error.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vordale::mkusers;
  UserList list;
  std::string out_path;
  if (argc == 6 && std::string(argv[1]) == "--random") {
    list = random_board(std::atoll(argv[2]), std::strtoull(argv[3], nullptr, 10),
                        static_cast<int16_t>(std::atoi(argv[4])));
    out_path = argv[5];
  } else if (argc == 3) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << kName << ": cannot read " << argv[1] << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    ParseResult parsed = parse_user_list(text.str());
    if (!parsed.list) {
      std::cerr << argv[1] << ": " << parsed.error << "\n";
      return 1;
    }
    list = std::move(*parsed.list);
    out_path = argv[2];
  } else {
    return usage();
  }
  if (!write_file(out_path, build_user_file(list))) {
    std::cerr << kName << ": cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
