/*
 * Carries out the nightly job's system work on Linux: finding directories, opening and locking job
 * files, backing up the user file, running programs, sending mail and telling the time. The board,
 * the log directory and the user file's directory are each held as a descriptor, and later calls
 * work relative to these, so a path renamed meanwhile does not lead them elsewhere. Order matters:
 * enter_board comes before a relative log path, find_log_directory before open_job_file, and
 * back_up before names_beside and remove_beside. Failures come back as a Status holding the path
 * or program concerned and a reason.
 */
#include "platform/posix_nightly_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nightly/line_splitter.h"
#include "platform/new_file_name.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_host.h"
#include "platform/posix_privilege.h"

// Both execve calls hand this to the child, so what replace_environment sets is the whole
// environment of the programs started after it.
extern char** environ;

#ifndef VORDALE_MAIL_PROGRAM
#define VORDALE_MAIL_PROGRAM "/usr/bin/mail"
#endif

namespace vordale::nightly {

using posix::reason_of;
using posix::same_file;
using posix::write_all;

namespace {

// The mail program: a fixed path, started without a shell. A relative one (a build
// for the tests) names a program beside this one.
constexpr std::string_view kMailProgram = VORDALE_MAIL_PROGRAM;
// The most names tried for one backup within one second.
constexpr int kMaxBackupNames = 1000;

// Setting the descriptor to -1 lets a member be closed before it is replaced and again in the
// destructor, without hitting a number that has since been reused.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns its descriptor. open_job_file leaves it with O_APPEND set, so each write lands at the
// file's end, even when a child started by run writes to the same file; read_at uses pread and
// does not depend on the file position.
class PosixJobFile final : public JobFile {
 public:
  PosixJobFile(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  ~PosixJobFile() override { ::close(fd_); }
  PosixJobFile(const PosixJobFile&) = delete;
  PosixJobFile& operator=(const PosixJobFile&) = delete;

  Status append(std::string_view bytes) override {
    if (const int error = write_all(fd_, bytes); error != 0) {
      return Status::failed(what_, reason_of(error));
    }
    return Status::done();
  }
  Result<int64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return Status::failed(what_, reason_of(errno));
    }
    return static_cast<int64_t>(st.st_size);
  }
  Result<std::string> read_at(int64_t offset, size_t max) override {
    std::string bytes;
    // With `max` at 100000 and enough bytes there, the first pass asks for 65536 and the second
    // for the remaining 34464. A result shorter than `max` means the end of the file was met.
    std::vector<char> chunk(65536);
    while (bytes.size() < max) {
      const ssize_t n =
          ::pread(fd_, chunk.data(), std::min(chunk.size(), max - bytes.size()),
                  offset + static_cast<int64_t>(bytes.size()));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return Status::failed(what_, reason_of(errno));
      }
      if (n == 0) {
        break;
      }
      bytes.append(chunk.data(), static_cast<size_t>(n));
    }
    return bytes;
  }
  // flock, as the nightly jobs before this one took it: a night still running the
  // old job keeps this one off, and the other way round.
  LockTry try_lock() override {
    // A flock belongs to the open file, not to the process: a child given this descriptor as its
    // output shares the lock. Closing our copy alone would not release it while such a child
    // lives, but unlock does.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      return {.state = LockState::kTaken, .detail = {}};
    }
    if (errno == EWOULDBLOCK || errno == EINTR) {
      return {.state = LockState::kHeld, .detail = {}};
    }
    return {.state = LockState::kUnavailable, .detail = reason_of(errno)};
  }
  void unlock() override { ::flock(fd_, LOCK_UN); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string what_;
};

// Copies the bytes of `from` into `to` at the same offsets, only where `from` holds
// data: its holes stay holes. `size` is the length to copy.
int copy_data(int from, int to, off_t size) {
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  while (at < size) {
    // For a file with data in bytes 0 to 4095, a hole up to 1048576 and data after it, the first
    // pass copies 0 to 4096 and the next one starts at 1048576. Nothing is written between, so the
    // copy has a hole there too.
    off_t data = ::lseek(from, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) {
        break;  // only a hole is left
      }
      data = at;  // a file system that cannot tell: everything is data
    }
    // The end of a file counts as a hole, so data running to the end still gets an answer. The
    // result is limited to `size` because the file may have grown since it was measured.
    off_t end = ::lseek(from, data, SEEK_HOLE);
    if (end < 0 || end > size) {
      end = size;
    }
    for (off_t k = data; k < end;) {
      const size_t want = static_cast<size_t>(
          std::min<off_t>(end - k, static_cast<off_t>(buffer.size())));
      const ssize_t n = ::pread(from, buffer.data(), want, k);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return n < 0 ? errno : 0;  // a file cut short meanwhile ends the copy there
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w =
            ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), k + done);
        if (w < 0 && errno == EINTR) {
          continue;
        }
        // A write that takes nothing without an error would repeat for ever, so it is reported as
        // EIO.
        if (w <= 0) {
          return w < 0 ? errno : EIO;
        }
        done += w;
      }
      k += n;
    }
    at = end;
  }
  // A hole at the end is never written, so the length has to be set here; otherwise the copy would
  // stop at its last data byte.
  return ::ftruncate(to, size) == 0 ? 0 : errno;
}

}  // namespace

PosixNightlyHost::PosixNightlyHost() {
  // Descriptors 0, 1 and 2 closed at start (cron may leave them so) are filled with
  // /dev/null, so no file the job opens can take their place.
  posix::fill_standard_descriptors();
  // A write to a mail program that has already ended then fails with EPIPE, which mail can report,
  // instead of ending the job.
  std::signal(SIGPIPE, SIG_IGN);
}

PosixNightlyHost::~PosixNightlyHost() {
  close_fd(board_);
  close_fd(log_dir_);
  close_fd(user_dir_);
}

Result<DirectoryStanding> PosixNightlyHost::enter_board(const std::string& path) {
  Result<int> dir = open_directory_by_link_rule(path);
  if (!dir.ok()) {
    return dir.status();
  }
  // The earlier board is let go only once the new one is open, so a path that cannot be opened
  // leaves the previous board in use.
  close_fd(board_);
  board_ = *dir;
  if (::fchdir(board_) != 0) {
    return Status::failed(path, reason_of(errno));
  }
  board_path_ = current_directory();
  return directory_standing(board_, board_path_);
}

Result<FoundDirectory> PosixNightlyHost::find_log_directory(const std::string& path) {
  Result<int> dir = open_directory_by_link_rule(path);
  if (!dir.ok()) {
    return dir.status();
  }
  close_fd(log_dir_);
  log_dir_ = *dir;
  // With the board at /srv/board, "logs" becomes /srv/board/logs. The text is used for messages
  // and for directory_standing; files are opened through log_dir_.
  log_dir_path_ = path.starts_with('/') ? path : board_path_ + "/" + path;
  Result<DirectoryStanding> standing = directory_standing(log_dir_, log_dir_path_);
  if (!standing.ok()) {
    return standing.status();
  }
  struct stat log_dir {};
  struct stat board {};
  // The directories themselves are compared, not their paths, so a log path that reaches the board
  // by another spelling is still recognised.
  const bool is_board = ::fstat(log_dir_, &log_dir) == 0 && board_ >= 0 &&
                        ::fstat(board_, &board) == 0 && same_file(log_dir, board);
  return FoundDirectory{.standing = std::move(*standing), .is_board = is_board};
}

Result<std::unique_ptr<JobFile>> PosixNightlyHost::open_job_file(
    const std::string& name) {
  const std::string what = log_dir_path_ + "/" + name;
  if (log_dir_ < 0) {
    return Status::failed(what, reason_of(EBADF));
  }
  // O_NONBLOCK keeps the open from waiting, for example on a lease. The F_SETFL calls below then
  // set O_APPEND alone, which drops O_NONBLOCK for the later reads and writes.
  constexpr int kUse = O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  // The second attempt is for a file that appears between the look and the exclusive create: the
  // create fails with EEXIST and the next look finds the file. If that happens twice, the loop
  // ends and EEXIST is reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Looked at first without being opened: a link, FIFO or device is refused
    // before anything of it is opened.
    const int found = posix::openat_fd(log_dir_, name.c_str(), O_PATH | O_NOFOLLOW);
    if (found < 0 && errno == ENOENT) {
      const int made = posix::openat_fd(log_dir_, name.c_str(),
                                        kUse | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (made >= 0) {
        ::fcntl(made, F_SETFL, O_APPEND);
        return std::unique_ptr<JobFile>(std::make_unique<PosixJobFile>(made, what));
      }
      if (errno == EEXIST) {
        continue;  // made meanwhile: looked at again
      }
      return Status::failed(what, reason_of(errno));
    }
    if (found < 0) {
      return Status::failed(what, reason_of(errno));
    }
    struct stat st {};
    if (::fstat(found, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(found);
      return Status::failed(
          what, S_ISLNK(st.st_mode) ? "a link, refused" : "not a regular file, refused");
    }
    // Opened through the very descriptor that was looked at, without blocking.
    const std::string through = "/proc/self/fd/" + std::to_string(found);
    int fd = posix::open_fd(through.c_str(), kUse);
    // Without /proc the looked-at descriptor cannot be reopened, so the name is opened again, and
    // the result is kept only if it is the same file as the one looked at.
    if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      fd = posix::openat_fd(log_dir_, name.c_str(), kUse | O_NOFOLLOW);
      struct stat opened {};
      if (fd >= 0 && (::fstat(fd, &opened) != 0 || !same_file(opened, st))) {
        ::close(fd);
        ::close(found);
        return Status::failed(what, "not a regular file, refused");
      }
    }
    // Saved now because closing `found` may change errno.
    const int error = errno;
    ::close(found);
    if (fd < 0) {
      return Status::failed(what, error == EWOULDBLOCK
                                      ? "busy: another process holds a lease on it"
                                      : reason_of(error));
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    return std::unique_ptr<JobFile>(std::make_unique<PosixJobFile>(fd, what));
  }
  return Status::failed(what, reason_of(EEXIST));
}

std::string PosixNightlyHost::program_beside(const std::string& name) {
  std::string self(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  // readlink neither ends the text with a null nor reports that it cut it, so a result that fills
  // the buffer is treated as cut and refused.
  if (n <= 0 || static_cast<size_t>(n) >= self.size()) {
    return {};
  }
  self.resize(static_cast<size_t>(n));
  const std::string path = directory_part(std::string_view(self)) + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return {};
  }
  return path;
}

Account PosixNightlyHost::account() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return Account{.name = found->pw_name,
                   .home = found->pw_dir[0] != '\0' ? found->pw_dir : "/nonexistent"};
  }
  // An account without a usable entry still gets a name: uid 1000 gives "1000" as the name and
  // /nonexistent as the home.
  return Account{.name = std::to_string(uid), .home = "/nonexistent"};
}

void PosixNightlyHost::replace_environment(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  ::clearenv();
  // A name given twice ends with its last value, because setenv is told to overwrite.
  for (const auto& [name, value] : settings) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

Backup PosixNightlyHost::back_up(const std::string& path, std::optional<Owner> owner,
                                 const std::function<std::string(int)>& name_for) {
  Backup backup;
  Result<OpenedRegular> source = open_regular_for_reading(path, owner);
  if (!source.ok()) {
    // A missing user file is told from other failures by its reason text, so this comparison holds
    // only while the open reports ENOENT through reason_of.
    backup.outcome = source.status().reason() == reason_of(ENOENT)
                         ? Backup::Outcome::kNoUserFile
                         : Backup::Outcome::kFailed;
    backup.failure = source.status();
    return backup;
  }
  const int from = source->fd;
  close_fd(user_dir_);
  // The descriptor passes from `source` to this object, which keeps it for names_beside and
  // remove_beside. `from` stays local and has to be closed on every way out.
  user_dir_ = source->dir;
  user_dir_path_ = directory_part(std::string_view(path));
  struct stat st {};
  if (::fstat(from, &st) != 0) {
    backup.failure = Status::failed(path, reason_of(errno));
    ::close(from);
    return backup;
  }
  // The next free name: a backup within the same second takes the one after.
  std::string name;
  int to = -1;
  // If name_for(1) is taken, the create fails with EEXIST and name_for(2) is tried. Any other
  // error stops the search, since another name would not cure it.
  for (int n = 1; n <= kMaxBackupNames && to < 0; ++n) {
    name = name_for(n);
    // O_EXCL means an existing file or link is never written to. Mode 0600 keeps the copy to its
    // owner until the final mode is set.
    to = posix::openat_fd(user_dir_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (to < 0 && errno != EEXIST) {
      break;
    }
  }
  const std::string what = user_dir_path_ + name;
  if (to < 0) {
    backup.failure = Status::failed(what, reason_of(errno));
    ::close(from);
    return backup;
  }
  // The user file's owner and its read and write bits only: never set-uid,
  // set-gid, sticky or execute.
  int error = 0;
  // Owner and group are tried together, then the group alone. If both fail, only root treats it as
  // an error; another account may lack the right to give files away, and its backup goes on under
  // its own ownership.
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(to, st.st_uid, st.st_gid) != 0 &&
      ::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && ::geteuid() == 0) {
    error = errno;
  }
  // Mode 04755 becomes 0644: the mask removes set-uid and the execute bits.
  if (error == 0 && ::fchmod(to, st.st_mode & 0666) != 0) {
    error = errno;
  }
  if (error == 0) {
    error = copy_data(from, to, st.st_size);
  }
  if (error == 0) {
    // Set after the copy, whose writes would change the modification time, and before fsync, so
    // that the times are flushed with the data. A failure here does not fail the backup.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to, times);
    if (::fsync(to) != 0) {
      error = errno;
    }
  }
  ::close(from);
  ::close(to);
  // The backup's name must outlast a power loss as well as its bytes do, before the
  // run changes a level.
  if (error == 0) {
    error = posix::flush_directory(user_dir_);
  }
  // A backup that failed at any step is removed, so a partial copy is not left under a backup's
  // name.
  if (error != 0) {
    ::unlinkat(user_dir_, name.c_str(), 0);
    backup.failure = Status::failed(what, reason_of(error));
    return backup;
  }
  backup.outcome = Backup::Outcome::kMade;
  backup.name = what;
  return backup;
}

Result<std::vector<std::string>> PosixNightlyHost::names_beside(const std::string& path) {
  if (user_dir_ < 0) {
    return Status::failed(path, reason_of(EBADF));
  }
  // An O_PATH descriptor cannot be listed, so the directory is opened afresh through it. closedir
  // closes that new descriptor and user_dir_ stays open. The names are not filtered: "." and ".."
  // are among them.
  DIR* listing = ::fdopendir(posix::openat_fd(user_dir_, ".", O_RDONLY | O_DIRECTORY));
  if (listing == nullptr) {
    return Status::failed(path, reason_of(errno));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

Status PosixNightlyHost::remove_beside(const std::string& path, const std::string& name) {
  struct stat st {};
  if (user_dir_ < 0 ||
      ::fstatat(user_dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::failed(path, reason_of(errno));
  }
  // The look does not follow links, so a symbolic link is left alone here just as a directory is.
  if (!S_ISREG(st.st_mode)) {
    return Status::failed(user_dir_path_ + name, "not a regular file, left");
  }
  if (::unlinkat(user_dir_, name.c_str(), 0) != 0) {
    return Status::failed(user_dir_path_ + name, reason_of(errno));
  }
  return Status::done();
}

// Starts `program` by its path, without a shell or a PATH search, and waits for it to end. Its
// standard output and error both go to `output`, or, when that is null, through a pipe to `line`.
// A program that could not be executed is not a failed Result: the child exits with 127, which
// looks the same as a program returning 127 itself.
Result<int> PosixNightlyHost::run(const std::string& program,
                                  const std::vector<std::string>& args, JobFile* output,
                                  const std::function<void(std::string_view)>& line) {
  std::vector<std::string> words = {name_part(std::string_view(program))};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change from here on.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int out = -1;
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr) {
    // The cast is unchecked: `output` has to be a file that open_job_file made.
    out = static_cast<PosixJobFile*>(output)->fd();
  } else {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      return Status::failed(program, reason_of(errno));
    }
    out = pipe_fds[1];
  }
  const int null_fd = posix::open_fd("/dev/null", O_RDONLY);
  // The child's dup2 copies lose the close-on-exec flag, while the originals close at execve. This
  // relies on `out` being above 2, which the constructor ensures by filling 0, 1 and 2: dup2 onto
  // the same number would leave the flag set.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null_fd, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // An ignored signal stays ignored across execve, so the default is restored for the program.
    std::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  const int fork_error = errno;
  if (null_fd >= 0) {
    ::close(null_fd);
  }
  // The parent's write end has to go before the reading starts, or the read below would never see
  // the end of the output.
  if (pipe_fds[1] >= 0) {
    ::close(pipe_fds[1]);
  }
  if (pid < 0) {
    if (pipe_fds[0] >= 0) {
      ::close(pipe_fds[0]);
    }
    return Status::failed(program, reason_of(fork_error));
  }
  if (pipe_fds[0] >= 0) {
    // Each line as it comes: a fixed buffer, whatever the program prints.
    LineSplitter lines(line);
    std::vector<char> chunk(65536);
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // The end comes when the last holder of the write end closes it, so a background process the
      // program leaves behind with its output open keeps this loop waiting.
      if (n <= 0) {
        break;
      }
      lines.take(std::string_view(chunk.data(), static_cast<size_t>(n)));
    }
    lines.finish();
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Status::failed(program, reason_of(errno));
    }
  }
  // An exit status of 3 gives 3; an end by SIGKILL, signal 9, gives 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Status PosixNightlyHost::mail(const std::string& to, const std::string& subject,
                              const std::string& text) {
  const std::string program = kMailProgram.starts_with('/')
                                  ? std::string(kMailProgram)
                                  : program_beside(std::string(kMailProgram));
  if (program.empty()) {
    return Status::failed(std::string(kMailProgram), reason_of(ENOENT));
  }
  if (::access(program.c_str(), X_OK) != 0) {
    return Status::failed(program, reason_of(errno));
  }
  // The subject and the address are passed as separate arguments with no shell between, so spaces
  // and quotes in them need no escaping.
  std::vector<std::string> words = {"mail", "-s", subject, to};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return Status::failed(program, reason_of(errno));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    // Only standard output is discarded; the mail program's error messages still go to the job's
    // own standard error.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
    }
    std::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    return Status::failed(program, reason_of(errno));
  }
  // The text is the program's standard input, and closing the pipe after it marks the end of the
  // message. The close must come before the wait, or a program reading to the end and this process
  // would wait for each other.
  const int error = write_all(pipe_fds[1], text);
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked only after the wait, so the child is collected even when the write failed. A write
  // error is reported ahead of the exit status.
  if (error != 0) {
    return Status::failed(program, reason_of(error));
  }
  if (WIFSIGNALED(status)) {
    return Status::failed(program, "the mail was not taken: ended by signal " +
                                       std::to_string(WTERMSIG(status)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Status::failed(program, "the mail was not taken: exit status " +
                                       std::to_string(WEXITSTATUS(status)));
  }
  return Status::done();
}

std::string PosixNightlyHost::local_time(const char* format) {
  const time_t now = ::time(nullptr);
  tm local{};
  char text[64];
  // strftime gives 0 when the text does not fit in 64 bytes with its null, and also when the
  // format yields nothing; both cases answer "0".
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, format, &local) == 0) {
    return "0";
  }
  return text;
}

void PosixNightlyHost::sleep_for(std::chrono::milliseconds duration) {
  // 1500 ms becomes 1 second and 500000000 nanoseconds. A signal that is caught ends the sleep
  // early, and the rest is not slept.
  const timespec pause{.tv_sec = static_cast<time_t>(duration.count() / 1000),
                       .tv_nsec = static_cast<long>((duration.count() % 1000) * 1000000)};
  ::nanosleep(&pause, nullptr);
}

void PosixNightlyHost::error(std::string_view line) {
  std::string bytes(line);
  // An empty line is therefore written as a bare newline, while print adds nothing to its text.
  if (!bytes.ends_with('\n')) {
    bytes += '\n';
  }
  write_all(2, bytes);
}

void PosixNightlyHost::print(std::string_view text) {
  write_all(1, text);
}

}  // namespace vordale::nightly
