// The whole run on a board built from the input, in memory: the configuration (its
// first line always empty, so only the board's own user file is ever opened), the
// exemption list, the four arguments and the user file. Every run completes, keeps
// the promise on the user file, and writes a whole bulletin.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "invariant.h"
#include "memory_host.h"
#include "run/command_line.h"
#include "run/preview.h"
#include "run/run.h"

namespace {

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

// The number DOS made of any text: blanks skipped, one sign, the digits up to the
// first other byte, modulo 65536. A whole number gives the same by either reading.
int16_t dos_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  return static_cast<int16_t>(negative ? static_cast<uint16_t>(0u - value) : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  const std::string config = "\r\n" + in.take(1);
  const std::string exempt = in.take(2);
  std::vector<std::string> args;
  for (int k = 0; k < 4; ++k) {
    args.push_back(in.take(1));
  }
  // A piece that is no whole number is refused by the command line; so that every
  // input still reaches the scan, the run gets the number DOS made of it instead.
  if (!vordale::is_preview_word(args[0])) {
    const vordale::Command as_given = vordale::parse_command_line(args);
    bool all_numbers = true;
    for (std::string& arg : args) {
      const std::optional<int16_t> number = vordale::parse_whole_number(arg);
      FUZZ_CHECK(!number || *number == dos_number(arg));
      if (!number) {
        all_numbers = false;
        arg = std::to_string(dos_number(arg));
      }
    }
    FUZZ_CHECK(all_numbers == (as_given.kind == vordale::CommandKind::kRun));
  }
  const std::string users(in.rest);

  vordale::testing::MemoryHost board;
  board.put("VORDALE.CFG", config);
  board.put("EXEMPT.TXT", exempt);
  board.put("SFUSERS.DAT", users);
  vordale::Host host = board.host();
  const vordale::ExitStatus status = vordale::run(args, host);
  if (vordale::is_preview_word(args[0])) {
    // A preview word followed by three numbers: the usage screen.
    FUZZ_CHECK(status == vordale::ExitStatus::kUsage);
    return 0;
  }

  FUZZ_CHECK(status == vordale::ExitStatus::kCompleted);
  FUZZ_CHECK(board.out().find("SFUSERS.DAT File Found!") != std::string::npos);
  const std::string after = board.read("SFUSERS.DAT").value_or("");
  const std::string broken = vordale::testing::level_invariant_violation(
      users, after, dos_number(args[0]), dos_number(args[1]), dos_number(args[2]));
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
  }
  FUZZ_CHECK(broken.empty());
  if (const std::optional<std::string> bbs = board.read("VORDALE.BBS")) {
    FUZZ_CHECK(bbs->starts_with("\x02\x0c\r\n"));
    FUZZ_CHECK(bbs->ends_with("\x05\x10\r\n"));
  }
  return 0;
}
