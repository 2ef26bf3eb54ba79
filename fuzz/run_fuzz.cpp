// The whole run on a board built from the input in a temporary folder: the
// configuration (its first line always empty, so only the board's own user file is
// ever opened), the exemption list, the four arguments and the user file. Every run
// completes, keeps the promise on the user file, and writes a whole bulletin.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "invariant.h"
#include "text/dos_text.h"
#include "platform/posix_host.h"
#include "run/command_line.h"
#include "run/preview.h"
#include "run/run.h"

namespace {

namespace fs = std::filesystem;

class MemoryOut final : public vordale::TextOutput {
 public:
  void write(std::string_view text) override { vordale::append_dos_text(text_, text); }
  bool flush() override { return true; }
  std::string text_;
};

// Takes a piece of the input: a length byte (or two), then that many bytes.
struct Input {
  std::string_view rest;
  std::string take(size_t length_bytes) {
    size_t n = 0;
    for (size_t i = 0; i < length_bytes && !rest.empty(); ++i) {
      n = n * 256 + static_cast<uint8_t>(rest[0]);
      rest.remove_prefix(1);
    }
    n = std::min(n, rest.size());
    std::string piece(rest.substr(0, n));
    rest.remove_prefix(n);
    return piece;
  }
};

void put(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The board folder, made once and removed when the fuzzer ends. The run is made
// inside it and the fuzzer's own folder restored after, so its corpus paths hold.
class Board {
 public:
  Board() {
    std::string pattern = (fs::temp_directory_path() / "vordale-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
  }
  ~Board() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

class InBoard {
 public:
  explicit InBoard(const fs::path& dir) : back_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InBoard() { fs::current_path(back_); }

 private:
  fs::path back_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Board board;
  const InBoard inside(board.dir());
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::string config = "\r\n" + in.take(1);
  const std::string exempt = in.take(2);
  std::vector<std::string> args;
  for (int k = 0; k < 4; ++k) {
    args.push_back(in.take(1));
  }
  const std::string users(in.rest);

  std::error_code ec;
  fs::remove("VORDALE.BBS", ec);
  put("VORDALE.CFG", config);
  put("EXEMPT.TXT", exempt);
  put("SFUSERS.DAT", users);

  vordale::PosixFileSystem files;
  MemoryOut out;
  vordale::NullConsole console;
  vordale::NoInterrupts interrupts;
  vordale::Host host{
      .files = files, .out = out, .console = console, .interrupts = interrupts};
  const vordale::ExitStatus status = vordale::run(args, host);
  if (vordale::is_preview_word(args[0])) {
    // A preview word followed by three numbers: the usage screen.
    FUZZ_CHECK(status == vordale::ExitStatus::kUsage);
    return 0;
  }

  FUZZ_CHECK(status == vordale::ExitStatus::kCompleted);
  FUZZ_CHECK(out.text_.find("SFUSERS.DAT File Found!") != std::string::npos);
  const std::string after = get("SFUSERS.DAT");
  const std::string broken = vordale::testing::level_invariant_violation(
      users, after, vordale::convert_argument(args[0]),
      vordale::convert_argument(args[1]), vordale::convert_argument(args[2]));
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
  }
  FUZZ_CHECK(broken.empty());
  if (fs::exists("VORDALE.BBS")) {
    const std::string bbs = get("VORDALE.BBS");
    FUZZ_CHECK(bbs.starts_with("\x02\x0c\r\n"));
    FUZZ_CHECK(bbs.ends_with("\x05\x10\r\n"));
  }
  return 0;
}
