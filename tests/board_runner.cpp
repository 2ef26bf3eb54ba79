/*
 * Starts the program under test as a child process, gathers its standard output and turns its end
 * into a status, with helpers for board files and for comparing texts. Both ways of running take
 * the command from program_command, append the test's arguments and go through start_child.
 * run_vordale does it all in one call; RunningVordale leaves the child going between calls, and
 * its reads all add to out_, so finish returns the output from the very start. A RunningVordale is
 * finished once: finish reaps the child, and the destructor does so when finish was not reached.
 */
#include "board_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "text/cp437.h"

namespace vordale::testing {

namespace fs = std::filesystem;

TempBoard::TempBoard() {
  std::string pattern = (fs::temp_directory_path() / "vordale-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the string itself, so dir_ is taken from it
  // afterwards. The directory comes with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  // An unprivileged run must be able to enter the board.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

TempBoard::~TempBoard() {
  std::error_code ec;
  // A directory without the owner's write and search bits could not be emptied, so they are added
  // back first. Errors go into ec, as a destructor must not throw them.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void TempBoard::write(const std::string& name, const std::string& bytes) const {
  write_bytes(path(name), bytes);
}

std::optional<std::string> TempBoard::read(const std::string& name) const {
  return read_bytes(path(name));
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The status is that of a link itself, not of its target, so a dangling link is recorded too.
    const fs::file_status st = entry.symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                       std::to_string(static_cast<int>(st.permissions())) + " ";
    if (fs::is_symlink(st)) {
      what += fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(st)) {
      // A file that cannot be read still gets an entry, with its kind and mode. A directory has
      // those two alone.
      what += read_bytes(entry.path()).value_or("(unreadable)");
    }
    all[fs::relative(entry.path(), root).string()] = what;
  }
  return all;
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream s;
  s << in.rdbuf();
  // An empty file gives an empty string, not an empty optional: inserting no characters only sets
  // the fail bit of `s`.
  return s.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

bool native_program() {
  return program_command().front() == VORDALE_BIN;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

std::vector<std::string> program_command() {
  const char* command = std::getenv("VORDALE_TEST_COMMAND");
  if (command == nullptr || *command == '\0') {
    return {VORDALE_BIN};
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  std::string word;
  // Words are split at white space with no quoting: "wine64 build-windows/vordale.exe" gives two.
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

RunResult run_vordale(const fs::path& cwd, const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::vector<std::string> argv = program_command();
  ChildOptions child{.cwd = cwd};
  // The build may lie where an unprivileged user cannot go (a clone in a private
  // folder): that user runs copies of the program's files from a folder it can read.
  std::optional<TempBoard> programs;
  if (options.unprivileged && running_as_root()) {
    // Held in the function's scope, not in this block, so the copies stay until the child has been
    // waited for.
    programs.emplace();
    for (std::string& word : argv) {
      // Words that name no regular file, seen from the test's own directory, stay as they are, and
      // so do those under /usr/.
      if (fs::is_regular_file(word) && !word.starts_with("/usr/")) {
        const fs::path copy = programs->path(fs::path(word).filename().string());
        fs::copy_file(word, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
        word = copy.string();
      }
    }
    child.as_user = 65534;
    // What the unprivileged user's program needs of its own (wine: its prefix).
    if (const char* env = std::getenv("VORDALE_TEST_UNPRIVILEGED_ENV"); env != nullptr) {
      std::istringstream in(env);
      for (std::string setting; in >> setting;) {
        child.env.push_back(setting);
      }
    }
  }
  argv.insert(argv.end(), args.begin(), args.end());

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // An unset option is not equal to 0, so this holds only when 0 was asked for. The -1 then skips
  // the read loop and the second close.
  if (options.stdout_close_after == size_t{0}) {
    ::close(pipe_fds[0]);  // closed before the run starts: its first write must fail
    pipe_fds[0] = -1;
  }
  int file_fd = -1;
  // With a file the child gets no end of the pipe, so the read loop meets its end at once and
  // `out` stays empty.
  if (options.stdout_path) {
    file_fd = ::open(options.stdout_path->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    child.stdout_fd = file_fd;
  } else {
    child.stdout_fd = pipe_fds[1];
  }
  // Once the child has its own descriptor, the parent's copies are closed: with the write end
  // still open here, the read loop would never see the end of the output.
  const pid_t pid = start_child(argv, child);
  ::close(pipe_fds[1]);
  if (file_fd >= 0) {
    ::close(file_fd);
  }
  // Nothing is read during this sleep, so a run that fills the pipe stands still until it is
  // killed. What the pipe holds by then is still collected below.
  if (options.kill_after) {
    std::this_thread::sleep_for(*options.kill_after);
    ::kill(pid, SIGKILL);
  }
  RunResult result;
  char chunk[4096];
  while (pipe_fds[0] >= 0) {
    // A read can bring more than was asked for: with a limit of 10 and a first read of 4096 bytes,
    // 10 are kept.
    if (options.stdout_close_after && result.out.size() >= *options.stdout_close_after) {
      result.out.resize(*options.stdout_close_after);
      break;  // like `| head -c N`: the reader goes away
    }
    const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    result.out.append(chunk, static_cast<size_t>(n));
  }
  // Closed before the wait: a run still writing then has its write fail, where a full pipe with no
  // reader would block it and the wait would not end.
  if (pipe_fds[0] >= 0) {
    ::close(pipe_fds[0]);
  }
  result.status = wait_for_child(pid).status;
  return result;
}

RunningVordale::RunningVordale(const fs::path& cwd, const std::vector<std::string>& args,
                               const StartOptions& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.pipe_capacity != 0) {
    // The kernel may round the size up and returns the one it set, which is kept. With no size
    // asked for, capacity_ stays 0.
    const int got =
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(options.pipe_capacity));
    if (got < 0) {
      throw std::runtime_error("F_SETPIPE_SZ failed");
    }
    capacity_ = static_cast<size_t>(got);
  }
  // The flag belongs to the open pipe end, not to one descriptor, so the child's copy has it too.
  // The read end is not affected.
  if (options.nonblocking_stdout) {
    ::fcntl(pipe_fds[1], F_SETFL, ::fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
  }
  std::vector<std::string> argv = program_command();
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions child{.cwd = cwd,
                     .stdout_fd = pipe_fds[1],
                     .closed_fds = options.closed_fds,
                     .ignored_signals = options.ignored_signals};
  if (options.file_size_limit != 0) {
    child.limits.emplace_back(RLIMIT_FSIZE, options.file_size_limit);
  }
  pid_ = start_child(argv, child);
  ::close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
}

RunningVordale::~RunningVordale() {
  // After finish the pid is already reaped and may belong to another process, so it must not be
  // signalled again.
  if (!finished_) {
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
  }
}

// Without a pipe_capacity this answers false at once and reads nothing. A later read_until or
// finish empties the pipe and lets the run go on.
bool RunningVordale::wait_until_stalled(const std::string& line,
                                        std::chrono::milliseconds limit) {
  // A pipe of the host's own size would let the run go far past the changes the
  // tests make while it stands.
  return capacity_ != 0 && read_until(line, limit);
}

bool RunningVordale::read_until(const std::string& text,
                                std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  // The search covers everything gathered so far, so text that came earlier is found without a
  // read, and text split over two reads is found as well.
  while (out_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The time left is cut down to whole milliseconds, so less than one counts as none.
    if (left.count() <= 0) {
      return false;
    }
    pollfd ready{.fd = out_fd_, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      return out_.find(text) != std::string::npos;
    }
    out_.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

void RunningVordale::send_signal(int signal_number) const {
  ::kill(pid_, signal_number);
}

bool RunningVordale::wait_until_delivered(int signal_number,
                                          std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Signal n is bit n - 1 of the kernel's masks: SIGTERM, 15, is 0x4000.
  const uint64_t bit = uint64_t{1} << (signal_number - 1);
  while (std::chrono::steady_clock::now() < until) {
    // Opened anew each time round, as the kernel makes the text when it is read.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
      // SigPnd is the thread's own set and ShdPnd the whole process's, where kill puts a signal.
      // Both labels are 7 characters long, and stoull skips the tab before the hex digits.
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
        pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

RunResult RunningVordale::finish(std::chrono::milliseconds limit) {
  // One deadline covers both the reading and the wait for the exit after it.
  const auto until = std::chrono::steady_clock::now() + limit;
  char chunk[1 << 16];
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{.fd = out_fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    out_.append(chunk, static_cast<size_t>(n));
  }
  int wstatus = 0;
  // Standard output may end long before the run does (it was closed at start).
  while (!timed_out && ::waitpid(pid_, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught and ends a stopped process too, so the wait after it needs no limit.
  if (timed_out) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &wstatus, 0);
  }
  finished_ = true;
  RunResult result;
  // As a shell reports it: exit status 3 gives 3, death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = out_;
  return result;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moving on by one byte counts overlaps: "aa" stands twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string readable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // The mark is followed by a real line break, so the text keeps its lines.
      out += "\\n\n";
    } else {
      out += cp437_glyph(static_cast<uint8_t>(c));
    }
  }
  return out;
}

std::string first_difference(const std::string& expected, const std::string& actual) {
  size_t line_start = 0;
  size_t line_number = 1;
  const size_t n = std::min(expected.size(), actual.size());
  size_t i = 0;
  // For "ab\ncd" and "ab\ncx" this stops at i = 4, with line_start 3 and line_number 2.
  while (i < n && expected[i] == actual[i]) {
    if (expected[i] == '\n') {
      line_start = i + 1;
      ++line_number;
    }
    ++i;
  }
  // When one text is the start of the other, i also reaches n, but the sizes differ and the
  // difference is reported at the shorter one's end.
  if (i == n && expected.size() == actual.size()) {
    return "no difference";
  }
  // line_start lies in the common part, so it is a valid start in both texts. The line's own
  // newline is included, so a missing one shows.
  const auto line_at = [line_start](const std::string& s) {
    const size_t end = s.find('\n', line_start);
    return readable(s.substr(
        line_start, end == std::string::npos ? std::string::npos : end - line_start + 1));
  };
  std::ostringstream msg;
  msg << "first difference at byte " << i << ", line " << line_number
      << "\n  expected: " << line_at(expected) << "\n  actual:   " << line_at(actual)
      << "\n(expected " << expected.size() << " bytes, got " << actual.size() << ")";
  return msg.str();
}

}  // namespace vordale::testing
