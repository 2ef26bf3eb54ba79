// Runs the built program on every board under fixtures/runs and compares its exit
// status, standard output, SFUSERS.DAT and VORDALE.BBS with the expected bytes.
//
// A case directory holds:
//   args          the arguments, one a line (an empty file: no arguments)
//   board/        copied into the run directory; each users.txt becomes SFUSERS.DAT
//                 beside it; in a VORDALE.UND, "{board}/" stands for the board's
//                 full path as the program's journal names it (escaped)
//   setup         optional, one step a line: "chmod MODE PATH", "mkdir PATH",
//                 "symlink TARGET PATH", "stdout PATH" (standard output to a file,
//                 not compared), "unprivileged" (run as uid 65534 when root),
//                 "native-only" (skipped for a program given by VORDALE_TEST_COMMAND,
//                 such as the Windows build under wine, whose host cannot show it)
//   expect/status       the exit status
//   expect/stdout       standard output, byte for byte ({board} for the board's
//                       full path)
//   expect/users.txt    the user file afterwards (at the same place below board/);
//                       absent: the user file must not change
//   expect/VORDALE.BBS  the bulletin; absent: VORDALE.BBS must be as before the run
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "board_runner.h"
#include "gtest/gtest.h"
#include "invariant.h"
#include "run/command_line.h"
#include "tools/mkusers/user_list.h"

namespace vordale::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRuns = fs::path(FIXTURE_DIR) / "runs";

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kRuns)) {
    if (entry.is_directory()) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::string user_file_from_list(const fs::path& list_path) {
  const auto text = read_bytes(list_path);
  if (!text) {
    ADD_FAILURE() << "cannot read " << list_path;
    return {};
  }
  const mkusers::ParseResult parsed = mkusers::parse_user_list(*text);
  if (!parsed.list) {
    ADD_FAILURE() << list_path << ": " << parsed.error;
    return {};
  }
  return mkusers::build_user_file(*parsed.list);
}

// A case's board laid out in a fresh directory, with its setup done.
struct PreparedBoard {
  std::map<fs::path, std::string> user_files;  // relative path of SFUSERS.DAT -> bytes
  RunOptions options;
  bool native_only = false;
};

PreparedBoard prepare_board(const fs::path& dir, const TempBoard& board) {
  PreparedBoard prepared;
  // The board, with every user list turned into the user file beside it.
  const fs::path source = dir / "board";
  if (fs::exists(source)) {
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      const fs::path rel = fs::relative(entry.path(), source);
      if (entry.is_directory()) {
        fs::create_directories(board.dir() / rel);
      } else if (rel.filename() == "users.txt") {
        const fs::path target = rel.parent_path() / "SFUSERS.DAT";
        prepared.user_files[target] = user_file_from_list(entry.path());
        write_bytes(board.dir() / target, prepared.user_files[target]);
      } else if (rel.filename() == "VORDALE.UND") {
        std::string journal = read_bytes(entry.path()).value_or("");
        // The journal writes every backslash of the path as \x5C.
        std::string path = fs::canonical(board.dir()).string() + "/";
        if (!native_program()) {
          std::string drive = "Z:";  // the Windows build under wine: a drive path
          for (const char c : path) {
            drive += c == '/' ? std::string("\\x5C") : std::string(1, c);
          }
          path = drive;
        }
        for (size_t at = journal.find("{board}/"); at != std::string::npos;
             at = journal.find("{board}/", at + path.size())) {
          journal.replace(at, 8, path);
        }
        write_bytes(board.dir() / rel, journal);
      } else {
        fs::copy_file(entry.path(), board.dir() / rel);
      }
    }
  }

  RunOptions& options = prepared.options;
  for (const std::string& step : lines_of(read_bytes(dir / "setup").value_or(""))) {
    std::istringstream words(step);
    std::string verb, a, b;
    words >> verb >> a >> b;
    if (verb == "unprivileged") {
      options.unprivileged = true;
    } else if (verb == "chmod") {
      fs::permissions(board.path(b), static_cast<fs::perms>(std::stoi(a, nullptr, 8)));
    } else if (verb == "mkdir") {
      fs::create_directories(board.path(a));
    } else if (verb == "symlink") {
      fs::create_symlink(a, board.path(b));
    } else if (verb == "native-only") {
      prepared.native_only = true;
    } else if (verb == "stdout") {
      options.stdout_path = a;
    } else if (!verb.empty()) {
      ADD_FAILURE() << "unknown setup step: " << step;
    }
  }
  if (options.unprivileged && running_as_root()) {
    // The board belongs to the unprivileged user, so only the modes set above stop it.
    EXPECT_EQ(0, ::lchown(board.dir().c_str(), 65534, 65534));
    for (const auto& entry : fs::recursive_directory_iterator(board.dir())) {
      EXPECT_EQ(0, ::lchown(entry.path().c_str(), 65534, 65534));
    }
  }
  return prepared;
}

class BoardRun : public ::testing::TestWithParam<std::string> {};

TEST_P(BoardRun, MatchesExpectedBytes) {
  const fs::path dir = kRuns / GetParam();
  TempBoard board;
  PreparedBoard prepared = prepare_board(dir, board);
  if (prepared.native_only && !native_program()) {
    GTEST_SKIP() << "a case for the native program only";
  }
  const std::map<fs::path, std::string>& user_files = prepared.user_files;
  const RunOptions& options = prepared.options;

  const std::optional<std::string> bulletin_before =
      fs::is_regular_file(board.path("VORDALE.BBS")) ? board.read("VORDALE.BBS")
                                                     : std::nullopt;
  const std::vector<std::string> args = lines_of(read_bytes(dir / "args").value_or(""));

  RunResult result = run_vordale(board.dir(), args, options);
  // A preview names the board's full path, which differs from run to run (and is a
  // drive path for the Windows build under wine).
  const std::string native_path = fs::canonical(board.dir()).string() + "/";
  std::string drive_path = "Z:" + native_path;
  std::replace(drive_path.begin(), drive_path.end(), '/', '\\');
  for (const std::string& board_path : {native_path, drive_path}) {
    for (size_t at = result.out.find(board_path); at != std::string::npos;
         at = result.out.find(board_path, at)) {
      result.out.replace(at, board_path.size(), "{board}/");
    }
  }

  // VORDALE_UPDATE_GOLDEN=1 writes what the run gave as the expected bytes, for a new
  // case; every such file is read through before it is committed.
  if (std::getenv("VORDALE_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(dir / "expect");
    write_bytes(dir / "expect" / "status", std::to_string(result.status) + "\n");
    if (!options.stdout_path) {
      write_bytes(dir / "expect" / "stdout", result.out);
    }
    if (fs::is_regular_file(board.path("VORDALE.BBS")) &&
        board.read("VORDALE.BBS") != bulletin_before) {
      write_bytes(dir / "expect" / "VORDALE.BBS", *board.read("VORDALE.BBS"));
    }
  }

  EXPECT_EQ(std::stoi(read_bytes(dir / "expect" / "status").value_or("-1")),
            result.status);
  if (!options.stdout_path) {
    const std::string expected = read_bytes(dir / "expect" / "stdout").value_or("");
    EXPECT_TRUE(expected == result.out)
        << "standard output: " << first_difference(expected, result.out);
  }

  for (const auto& [rel, before] : user_files) {
    const std::string after = read_bytes(board.dir() / rel).value_or("");
    const fs::path expected_list = dir / "expect" / rel.parent_path() / "users.txt";
    const std::string expected =
        fs::exists(expected_list) ? user_file_from_list(expected_list) : before;
    EXPECT_TRUE(expected == after) << rel << ": " << first_difference(expected, after);
    if (const Command command = parse_command_line(args);
        command.kind == CommandKind::kRun) {
      EXPECT_EQ("", level_invariant_violation(before, after, command.numbers[0],
                                              command.numbers[1], command.numbers[2]));
    }
  }

  // A new bulletin replaces whatever stood under the name, a link too, and leaves no
  // file of its own behind.
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".VORDALE.BBS."))
        << "left behind: " << entry.path().filename();
  }
  const fs::path expected_bbs = dir / "expect" / "VORDALE.BBS";
  if (fs::exists(expected_bbs)) {
    EXPECT_FALSE(fs::is_symlink(board.path("VORDALE.BBS")))
        << "the bulletin was written through a link";
  }
  const std::optional<std::string> bulletin_after =
      fs::is_regular_file(board.path("VORDALE.BBS")) ? board.read("VORDALE.BBS")
                                                     : std::nullopt;
  if (fs::exists(expected_bbs)) {
    const std::string expected = *read_bytes(expected_bbs);
    const std::string actual = bulletin_after.value_or("(no file)");
    EXPECT_TRUE(expected == actual)
        << "VORDALE.BBS: " << first_difference(expected, actual);
  } else {
    EXPECT_EQ(bulletin_before.has_value(), bulletin_after.has_value())
        << "VORDALE.BBS was created or removed";
    if (bulletin_before && bulletin_after) {
      EXPECT_TRUE(*bulletin_before == *bulletin_after) << "VORDALE.BBS changed";
    }
  }
}

// Standard output without the lines a preview adds.
std::string without_preview_lines(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    end = end == std::string::npos ? out.size() : end + 2;
    const std::string_view line(out.data() + start, end - start);
    if (!line.starts_with(" DRY RUN: ")) {
      kept.append(line);
    }
    start = end;
  }
  return kept;
}

// The same board previewed: the same output as the real run, with its DRY RUN lines
// added, and not a byte or a mode changed anywhere in the board.
TEST_P(BoardRun, PreviewShowsTheSameRunAndWritesNothing) {
  const fs::path dir = kRuns / GetParam();
  std::vector<std::string> args = lines_of(read_bytes(dir / "args").value_or(""));
  if (args.size() != 4 || args[0] == "-n" || args[0] == "--dry-run") {
    GTEST_SKIP() << "not a run of four numbers";
  }
  TempBoard board;
  const PreparedBoard prepared = prepare_board(dir, board);
  if (prepared.native_only && !native_program()) {
    GTEST_SKIP() << "a case for the native program only";
  }
  const auto before = snapshot(board.dir());
  args.insert(args.begin(), "-n");
  const RunResult result = run_vordale(board.dir(), args, prepared.options);
  EXPECT_TRUE(before == snapshot(board.dir())) << "the preview changed the board";

  int expected_status = std::stoi(read_bytes(dir / "expect" / "status").value_or("-1"));
  if (prepared.options.stdout_path) {
    EXPECT_EQ(expected_status, result.status);
    return;
  }
  std::string expected = read_bytes(dir / "expect" / "stdout").value_or("");
  if (expected_status == 1) {
    // Four arguments that are not four numbers: no preview either, the same refusal.
    EXPECT_TRUE(expected == result.out) << first_difference(expected, result.out);
    EXPECT_EQ(1, result.status);
    return;
  }
  EXPECT_TRUE(result.out.starts_with(" DRY RUN: NOTHING WILL BE WRITTEN.\r\n"));
  const std::string shown = without_preview_lines(result.out);
  if (expected_status == 4) {
    // A real run stops at the open; the preview shows the run as it would go.
    ASSERT_TRUE(expected.ends_with("ERROR OPENING FILE!!!"));
    expected.resize(expected.size() - std::string("ERROR OPENING FILE!!!").size());
    EXPECT_TRUE(shown.starts_with(expected)) << first_difference(expected, shown);
    EXPECT_NE(std::string::npos,
              result.out.find(" DRY RUN: SFUSERS.DAT cannot be written"));
    EXPECT_EQ(4, result.status);
    return;
  }
  // Failures only a write shows cannot be foreseen.
  const std::string bulletin_error = " ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\r\n";
  if (const size_t at = expected.find(bulletin_error); at != std::string::npos) {
    expected.erase(at, bulletin_error.size());
    expected_status = 0;
  }
  EXPECT_TRUE(expected == shown) << first_difference(expected, shown);
  EXPECT_EQ(expected_status, result.status);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BoardRun, ::testing::ValuesIn(case_names()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vordale::testing

namespace vordale::testing {
namespace {

// A board of more records than a 16-bit count holds is scanned to its end.
TEST(LargeBoard, ScansEveryRecordPast32767) {
  mkusers::UserList list = mkusers::random_board(40000, 7, 20);
  list.users.push_back(
      {.name = "LAST OF ALL", .level = 20, .uploads = 1, .downloads = 9, .name_len = {}});
  const std::string before = mkusers::build_user_file(list);
  TempBoard board;
  board.write("VORDALE.CFG", "\r\nN\r\nY\r\nN\r\nN\r\n0\r\n");
  board.write("SFUSERS.DAT", before);

  const RunResult result = run_vordale(board.dir(), {"20", "30", "15", "5"});
  EXPECT_EQ(0, result.status);
  const std::string after = *board.read("SFUSERS.DAT");
  EXPECT_EQ("", level_invariant_violation(before, after, 20, 30, 15));

  // Every user of level 20 has a result line, on standard output and in the bulletin.
  const auto at_level = std::count_if(list.users.begin(), list.users.end(),
                                      [](const auto& u) { return u.level == 20; });
  const std::string bulletin = *board.read("VORDALE.BBS");
  EXPECT_EQ(static_cast<size_t>(at_level), occurrences(result.out, " level "));
  EXPECT_EQ(static_cast<size_t>(at_level) + 9,  // the smallest bulletin has 9 lines
            static_cast<size_t>(std::count(bulletin.begin(), bulletin.end(), '\n')));
  EXPECT_NE(std::string::npos,
            result.out.find("LAST OF ALL has been degraded to level 15\r\n"));
  EXPECT_EQ(15, after[40000 * 315 + 114]);
}

}  // namespace
}  // namespace vordale::testing
