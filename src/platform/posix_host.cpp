#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/new_file_name.h"
#include "platform/posix_privilege.h"
#include "platform/system_host.h"
#include "text/cp437.h"
#include "text/dos_text.h"

namespace vordale {

namespace {

constexpr std::string_view kRefusedLink = "link to a file of another owner, refused";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kBusy = "busy: another process holds a lease on it, refused";
// The most leftover new files one run removes.
constexpr int kMaxLeftovers = 16;
// The most links one open follows, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// A descriptor the host opened, moved above 2 when it landed on 0, 1 or 2: those
// are closed only when /dev/null could not fill them at start, and no file may then
// stand in for standard input, output or error.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int open_fd(const char* path, int flags, mode_t mode = 0) {
  return above_standard(::open(path, flags | O_CLOEXEC, mode));
}

int openat_fd(int dir, const char* name, int flags, mode_t mode = 0) {
  return above_standard(::openat(dir, name, flags | O_CLOEXEC, mode));
}

// Owns a descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over: it is no longer closed here.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

std::string reason_of(int error) {
  return std::strerror(error);
}

// `path` from the root as given, nothing resolved: a refused link's target is never
// named.
std::string made_full(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  return current_directory() + "/" + path;
}

std::string resolved_or_made_full(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return made_full(path);
  }
  std::string full(resolved);
  std::free(resolved);
  return full;
}

Status failure(const std::string& path, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    return Status::absent(resolved_or_made_full(path), reason_of(error));
  }
  return Status::failed(resolved_or_made_full(path), reason_of(error));
}

// A name the run may not use (not a regular file, a link it may not follow) is as
// good as no file at all.
Status refusal(const std::string& path, std::string_view reason) {
  return Status::absent(made_full(path), std::string(reason));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in `dir` (or `path` when dir is AT_FDCWD) is the file open on `fd`.
bool names_open_file(int dir, const std::string& name, int fd, int stat_flags) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(dir, name.c_str(), &named, stat_flags) == 0 &&
         ::fstat(fd, &open) == 0 && same_file(named, open);
}

// Writes every byte. Output that is merely full (a non-blocking pipe) is waited for;
// only a real error fails. Answers 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        return errno;
      }
      continue;
    }
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return EIO;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// ---- Finding and opening a regular file -------------------------------------------

// A file found for opening: held as an O_PATH descriptor (which opens nothing: a
// FIFO is not waited on, a device's driver never hears of it), with its status, and
// the directory and name it was found under.
struct Found {
  Fd file;
  struct stat st {};
  Fd dir;              // invalid: `name` is a path from the current directory
  std::string name;    // the name in `dir`
  int name_flags = 0;  // O_NOFOLLOW when the name must not be a link
};

// The components of a path, "" and "." left out.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The target of the link held by the O_PATH descriptor `link`.
std::optional<std::string> link_target(int link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    if (n >= 0) {
      errno = ENAMETOOLONG;
    }
    return std::nullopt;
  }
  target.resize(static_cast<size_t>(n));
  return target;
}

// Root's walk: the path is looked up one component at a time, never following a
// link by itself (O_PATH | O_NOFOLLOW). Each link met, of a directory on the way or
// of the file itself, is read and its owner kept; its target's components take its
// place. The file it all ends on is then checked: every link must be root's or the
// owner's of that file. Nothing is opened for use on the way, and what is checked
// is what the descriptors hold, so a name swapped during the walk only changes
// which file is checked, never lets an unchecked one through.
// What a walk must end on.
enum class Want { kRegular, kDirectory };

Result<Found> walk_as_root(const std::string& path, Want want = Want::kRegular) {
  if (path.empty()) {
    return failure(path, ENOENT);
  }
  Fd dir(open_fd(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY));
  if (!dir.valid()) {
    return failure(path, errno);
  }
  std::deque<std::string> rest = components(path);
  std::vector<uid_t> link_owners;
  Found found;
  found.name = ".";
  bool ends_with_directory = path.back() == '/';
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    Fd next(openat_fd(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    struct stat st {};
    if (!next.valid() || ::fstat(next.get(), &st) != 0) {
      return failure(path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (link_owners.size() >= kMaxLinks) {
        return failure(path, ELOOP);
      }
      link_owners.push_back(st.st_uid);
      const std::optional<std::string> target = link_target(next.get());
      if (!target || target->empty()) {
        return failure(path, target ? ENOENT : errno);
      }
      if ((*target)[0] == '/') {
        dir = Fd(open_fd("/", O_PATH | O_DIRECTORY));
        if (!dir.valid()) {
          return failure(path, errno);
        }
      }
      if (rest.empty() && target->back() == '/') {
        ends_with_directory = true;
      }
      std::deque<std::string> parts = components(*target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    if (rest.empty()) {
      found.file = std::move(next);
      found.st = st;
      found.name = std::move(name);
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      return failure(path, ENOTDIR);
    }
    dir = std::move(next);
  }
  if (!found.file.valid()) {
    // The path ends on a directory ("/", ".", "a/..").
    found.file = Fd(openat_fd(dir.get(), ".", O_PATH));
    if (!found.file.valid() || ::fstat(found.file.get(), &found.st) != 0) {
      return failure(path, errno);
    }
  }
  for (const uid_t owner : link_owners) {
    if (owner != 0 && owner != found.st.st_uid) {
      return refusal(path, kRefusedLink);
    }
  }
  if (want == Want::kDirectory) {
    if (!S_ISDIR(found.st.st_mode)) {
      return failure(path, ENOTDIR);
    }
    found.dir = std::move(dir);
    return found;
  }
  if (!S_ISREG(found.st.st_mode)) {
    return refusal(path, kNotRegular);
  }
  if (ends_with_directory) {
    return failure(path, ENOTDIR);
  }
  found.dir = std::move(dir);
  found.name_flags = O_NOFOLLOW;
  return found;
}

// Anyone else's lookup: links followed as the kernel follows them, and the file at
// the end looked at without being opened.
Result<Found> look_up(const std::string& path) {
  Found found;
  found.file = Fd(open_fd(path.c_str(), O_PATH));
  if (!found.file.valid() || ::fstat(found.file.get(), &found.st) != 0) {
    return failure(path, errno);
  }
  if (!S_ISREG(found.st.st_mode)) {
    return refusal(path, kNotRegular);
  }
  found.name = path;
  return found;
}

Result<Found> find_regular(const std::string& path) {
  return ::geteuid() == 0 ? walk_as_root(path) : look_up(path);
}

// A refused open of a regular file: one that would have to wait (a lease another
// process holds on it) is busy.
Status open_failure(const std::string& path, int error) {
  if (error == EWOULDBLOCK || error == EAGAIN) {
    return refusal(path, kBusy);
  }
  return failure(path, error);
}

// Opens for use (O_RDONLY or O_RDWR) the file `found` holds. Through
// /proc/self/fd/N the kernel opens the very file the O_PATH descriptor holds,
// whatever its name names by now: the check was made on what is opened.
Result<Fd> open_found(const Found& found, int access, const std::string& path) {
  std::string through = "/proc/self/fd/";
  through += std::to_string(found.file.get());
  // Without blocking: a file another process holds a lease on is busy, refused at
  // once instead of waited for until the kernel breaks the lease.
  Fd fd(open_fd(through.c_str(), access | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid() && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // No /proc (a bare chroot): the name is opened again, without following a link
    // where none may be followed and without blocking, and what opened must be the
    // file that was checked, or it is let go unread. A FIFO or device swapped in
    // for that instant is then opened (never read, never waited on) before it is
    // refused: the one window left, and only where /proc is missing.
    fd = Fd(openat_fd(found.dir.valid() ? found.dir.get() : AT_FDCWD, found.name.c_str(),
                      access | found.name_flags | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
      return open_failure(path, errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !same_file(opened, found.st)) {
      return refusal(path, kNotRegular);
    }
  }
  if (!fd.valid()) {
    return open_failure(path, errno);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// ---- The files ---------------------------------------------------------------------

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(Fd fd, uid_t owner, std::string what)
      : fd_(std::move(fd)), owner_(owner), what_(std::move(what)) {}

  Result<size_t> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) {
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) {
        return Status::failed(what_, reason_of(errno));
      }
    }
  }

  std::optional<Owner> owner() const override { return owner_; }

 private:
  Fd fd_;
  uid_t owner_;
  std::string what_;
};

// Which lock the run took: an OFD lock, or flock where the kernel has none.
enum class LockKind { kOfd, kFlock };

class PosixUserFile final : public UserFileHandle {
 public:
  PosixUserFile(Fd fd, std::string what) : fd_(std::move(fd)), what_(std::move(what)) {}

  Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), offset);
      if (n >= 0) {
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) {
        return failed(errno);
      }
    }
  }

  Result<size_t> write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    for (;;) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), offset);
      if (n >= 0) {
        return static_cast<size_t>(n);
      }
      if (errno != EINTR) {
        return failed(errno);
      }
    }
  }

  // The size by a seek to the end, not fstat: a kernel with fine-grained file times
  // marks a file whose times were asked for, and then updates its inode on every
  // later write, which the check after each level write would pay for each time.
  // Every read and write names its offset, so the file's position is no one's.
  Result<int64_t> size() override {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end < 0) {
      return failed(errno);
    }
    return static_cast<int64_t>(end);
  }

  Status cut_to(int64_t size) override {
    while (::ftruncate(fd_.get(), size) != 0) {
      if (errno != EINTR) {
        return failed(errno);
      }
    }
    return Status::done();
  }

  // Walks the holes from the start: the one wanted ends in the block that holds
  // `offset` (a write lands mid-block; the block's bytes before it read as zeros).
  int64_t hole_start_before(int64_t offset) override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      return offset;
    }
    const int64_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    off_t from = 0;
    for (;;) {
      const off_t hole = ::lseek(fd_.get(), from, SEEK_HOLE);
      if (hole < 0 || hole >= offset) {
        return offset;
      }
      const off_t data = ::lseek(fd_.get(), hole, SEEK_DATA);
      if (data < 0 && errno == ENXIO && offset <= st.st_size) {
        return hole;  // the hole runs to the end of the file
      }
      if (data < 0 || data > offset) {
        return offset;
      }
      if (offset - data < block) {
        return hole;
      }
      from = data;
    }
  }

  Status sync() override {
    if (::fsync(fd_.get()) != 0) {
      return failed(errno);
    }
    return Status::done();
  }

  // An open-file-description lock on one far byte: the board's own record locks
  // (fcntl, on the records) never meet it, and on a network share it stays a byte
  // range (flock there becomes a lock of the whole file that stops the board's own
  // reads and writes). flock only where the kernel has no OFD locks.
  LockTry try_lock() override {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kRunLockOffset;
    lock.l_len = 1;
    if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) == 0) {
      return {.state = LockState::kTaken, .detail = {}};
    }
    int error = errno;
    if (error == EAGAIN || error == EACCES) {
      return {.state = LockState::kHeld, .detail = holder(LockKind::kOfd)};
    }
    if (error == EINVAL) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        return {.state = LockState::kTaken, .detail = {}};
      }
      error = errno;
      if (error == EWOULDBLOCK || error == EINTR) {
        return {.state = LockState::kHeld, .detail = holder(LockKind::kFlock)};
      }
    }
    return {.state = LockState::kUnavailable, .detail = reason_of(error)};
  }

  bool still_named_by(const std::string& path) override {
    return names_open_file(AT_FDCWD, path, fd_.get(), 0);
  }

  std::optional<Owner> owner() const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      return std::nullopt;
    }
    return st.st_uid;
  }

 private:
  Status failed(int error) const { return Status::failed(what_, reason_of(error)); }

  // "process N" when /proc/locks names the process holding the run lock: it does
  // for a flock, while for an OFD lock, which no single process owns, the kernel
  // shows -1 there, and then nobody is named.
  std::string holder(LockKind kind) const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      return {};
    }
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
      return {};
    }
    char wanted[96];
    if (kind == LockKind::kOfd) {
      std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu %lld ", major(st.st_dev),
                    minor(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                    static_cast<long long>(kRunLockOffset));
    } else {
      std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu 0 EOF", major(st.st_dev),
                    minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    }
    const char* type = kind == LockKind::kOfd ? "OFDLCK" : "FLOCK";
    std::string who;
    char line[512];
    while (std::fgets(line, sizeof line, locks) != nullptr) {
      long long pid = -1;
      char found_type[16];
      if (std::strstr(line, wanted) == nullptr || std::strstr(line, "->") != nullptr ||
          std::sscanf(line, "%*d: %15s %*s %*s %lld", found_type, &pid) != 2 ||
          std::strcmp(found_type, type) != 0) {
        continue;
      }
      if (pid > 0 && pid != ::getpid()) {
        who = "process ";
        who += std::to_string(pid);
        break;
      }
    }
    std::fclose(locks);
    return who;
  }

  Fd fd_;
  std::string what_;
};

// ---- New files ---------------------------------------------------------------------

// Whether the new file is a file of its own beside the old one, or the old file
// itself rewritten in place (no new file could be made in its directory).
enum class Placement { kBeside, kInPlace };

class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(Placement placement, Fd fd, Fd dir, std::string name, std::string new_name,
               std::string what, int64_t old_size)
      : placement_(placement),
        fd_(std::move(fd)),
        dir_(std::move(dir)),
        name_(std::move(name)),
        new_name_(std::move(new_name)),
        what_(std::move(what)),
        old_size_(old_size) {}
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  ~PosixNewFile() override {
    if (placed_) {
      return;
    }
    if (placement_ == Placement::kBeside) {
      if (names_open_file(dir_.get(), new_name_, fd_.get(), AT_SYMLINK_NOFOLLOW)) {
        ::unlinkat(dir_.get(), new_name_.c_str(), 0);
      }
    } else if (written_ == 0 && reserved_) {
      // Only the reservation touched the old file: its size is given back.
      [[maybe_unused]] const int ignored = ::ftruncate(fd_.get(), old_size_);
    }
  }

  // A new file beside the old one needs no room held: the old file is not touched
  // until the rename. In place, the old bytes are overwritten only once the room for
  // all the new ones is held, so a full disk leaves the old file as it was.
  Status reserve(int64_t bytes) override {
    if (placement_ == Placement::kBeside || bytes <= 0) {
      return Status::done();
    }
    const int error = ::posix_fallocate(fd_.get(), 0, bytes);
    if (error != 0) {
      return failed(error);
    }
    reserved_ = true;
    return Status::done();
  }

  Status write(std::string_view bytes) override {
    if (const int error = write_all(fd_.get(), bytes); error != 0) {
      return failed(error);
    }
    written_ += static_cast<int64_t>(bytes.size());
    return Status::done();
  }

  Status sync() override {
    if (::fsync(fd_.get()) != 0) {
      return failed(errno);
    }
    return Status::done();
  }

  Status sync_data() override {
    if (::fdatasync(fd_.get()) != 0) {
      return failed(errno);
    }
    return Status::done();
  }

  Status cut_to(int64_t size) override {
    if (::ftruncate(fd_.get(), size) != 0 || ::lseek(fd_.get(), size, SEEK_SET) < 0) {
      return failed(errno);
    }
    written_ = size;
    return Status::done();
  }

  bool in_place() const override { return placement_ == Placement::kInPlace; }

  Status put_in_place() override {
    if (placement_ == Placement::kInPlace) {
      if (::ftruncate(fd_.get(), written_) != 0) {
        return failed(errno);
      }
      placed_ = true;
      return sync();
    }
    // The bytes reach the disk before the name does, so a crash leaves one whole
    // file or the other; the new file must still be ours (no clean-up took it).
    if (Status synced = sync(); !synced.ok() || placed_) {
      return synced;
    }
    if (!names_open_file(dir_.get(), new_name_, fd_.get(), AT_SYMLINK_NOFOLLOW)) {
      return failed(ENOENT);
    }
    if (::renameat(dir_.get(), new_name_.c_str(), dir_.get(), name_.c_str()) != 0) {
      return failed(errno);
    }
    placed_ = true;
    // The directory's new entry reaches the disk too (a directory opened only by
    // O_PATH, being unreadable, cannot be flushed).
    const Fd readable(openat_fd(dir_.get(), ".", O_RDONLY | O_DIRECTORY));
    if (readable.valid() && ::fsync(readable.get()) != 0 && errno != EINVAL) {
      return failed(errno);
    }
    return Status::done();
  }

 private:
  Status failed(int error) const { return Status::failed(what_, reason_of(error)); }

  Placement placement_;
  Fd fd_;
  Fd dir_;
  std::string name_;
  std::string new_name_;
  std::string what_;
  int64_t old_size_;
  int64_t written_ = 0;
  bool reserved_ = false;
  bool placed_ = false;
};

// Removes the new files that runs for `name` left when they were killed, at most 16
// in one run. A new file is a leftover only when the run its name gives is gone (no
// such process), so a live run's new file is never taken. A leftover is only looked
// at (O_PATH, which opens nothing: no lease is broken or waited for, no FIFO or
// device is opened) and removed by its name when it is a regular file.
void remove_leftover_new_files(int dir, const std::string& name) {
  DIR* listing = ::fdopendir(openat_fd(dir, ".", O_RDONLY | O_DIRECTORY));
  if (listing == nullptr) {
    return;
  }
  const auto own = static_cast<uint64_t>(::getpid());
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (removed >= kMaxLeftovers) {
      break;
    }
    const std::string entry_name = entry->d_name;
    const std::optional<uint64_t> pid =
        new_file_pid(std::string_view(entry_name), std::string_view(name));
    if (!pid || *pid == own || *pid > static_cast<uint64_t>(INT_MAX) ||
        ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) {
      continue;
    }
    struct stat st {};
    if (::fstatat(dir, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(dir, entry_name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
}

// ---- Signals -----------------------------------------------------------------------

// Set by the signal handlers, read by the run between records. A handler can reach
// nothing else, so these are the one piece of state outside the host's objects.
volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<uint64_t> g_continued{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
// The terminal's modes while a cursor query's answer is awaited with echo off, for a
// second request, which ends the run at once, to put back.
struct SavedTerminalModes {
  volatile std::sig_atomic_t set = 0;
  int fd = -1;
  termios modes{};
};
SavedTerminalModes g_terminal_modes;

extern "C" void on_interrupt(int signal_number) {
  if (g_interrupted != 0) {
    // The second request ends the run at once.
    if (g_terminal_modes.set != 0) {
      ::tcsetattr(g_terminal_modes.fd, TCSANOW, &g_terminal_modes.modes);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  g_interrupted = 1;
}

extern "C" void on_continue(int) {
  g_continued.fetch_add(1, std::memory_order_relaxed);
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run at the next record boundary,
// unless the run was started with them ignored (nohup, a background job). No
// SA_RESTART: a wait in progress returns, so it can look at the request. SIGCONT is
// counted, so the run reads the record in hand again after a stop.
void catch_signals() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ::sigaction(signal_number, &act, nullptr);
  }
  struct sigaction act {};
  act.sa_handler = on_continue;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &act, nullptr);
}

class SignalInterrupts final : public Interrupts {
 public:
  bool requested() const override { return g_interrupted != 0; }
  uint64_t continued() const override {
    return g_continued.load(std::memory_order_relaxed);
  }
};

// ---- Start-up ----------------------------------------------------------------------

// The terminal's character set, from the locale the sysop's session sets (LC_ALL,
// LC_CTYPE, LANG): UTF-8 or, for any other codeset, plain ASCII.
Charset locale_charset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    return Charset::kAscii;
  }
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                           std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");  // nothing else of the program depends on it
  return utf8 ? Charset::kUtf8 : Charset::kAscii;
}

// Descriptors 0, 1 and 2 closed at start are opened on /dev/null, so no file the
// run opens later can take their number. Where /dev/null cannot be opened they stay
// closed, and every descriptor the host opens is moved above 2 (above_standard).
// Answers whether standard output is still closed.
StdoutAtStart fill_standard_descriptors() {
  StdoutAtStart out = StdoutAtStart::kOpen;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) {
      if (fd == 1) {
        out = StdoutAtStart::kClosed;
      }
      continue;
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return out;
}

}  // namespace

// ---- The file system ---------------------------------------------------------------

Result<std::unique_ptr<InputFile>> PosixFileSystem::open_input(const std::string& path) {
  Result<Found> found = find_regular(path);
  if (!found.ok()) {
    return found.status();
  }
  Result<Fd> fd = open_found(*found, O_RDONLY, path);
  if (!fd.ok()) {
    return fd.status();
  }
  return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(
      std::move(*fd), found->st.st_uid, resolved_or_made_full(path)));
}

Result<std::unique_ptr<UserFileHandle>> PosixFileSystem::open_user_file(
    const std::string& path, Access access, std::optional<Owner> owner) {
  Result<Found> found = find_regular(path);
  if (!found.ok()) {
    return found.status();
  }
  if (owner && found->st.st_uid != *owner) {
    return refusal(path, kRefusedLink);
  }
  Result<Fd> fd =
      open_found(*found, access == Access::kReadWrite ? O_RDWR : O_RDONLY, path);
  if (!fd.ok()) {
    return fd.status();
  }
  return std::unique_ptr<UserFileHandle>(
      std::make_unique<PosixUserFile>(std::move(*fd), resolved_or_made_full(path)));
}

Result<FileMove> PosixFileSystem::move_file(const std::string& from,
                                            const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == ENOENT) {
      return FileMove::kAbsent;
    }
    return failure(from, errno);
  }
  return FileMove::kMoved;
}

Status PosixFileSystem::may_write(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return failure(path, errno);
  }
  return Status::done();
}

std::string PosixFileSystem::full_path(const std::string& path) {
  return resolved_or_made_full(path);
}

Result<std::unique_ptr<NewFile>> PosixFileSystem::replace_file(const std::string& path) {
  const std::string given_dir = directory_part(std::string_view(path));
  const std::string dir_path = given_dir.empty() ? std::string(".") : given_dir;
  const std::string name = name_part(std::string_view(path));
  // The directory resolved, the name as it is: a link named so is replaced, and its
  // target is neither written nor named.
  std::string what = resolved_or_made_full(dir_path);
  if (!what.ends_with('/')) {
    what += '/';
  }
  what += name;
  if (name.empty()) {
    return Status::failed(what, reason_of(EISDIR));
  }
  Fd dir(open_fd(dir_path.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) {
    dir = Fd(open_fd(dir_path.c_str(), O_PATH | O_DIRECTORY));
  }
  if (!dir.valid()) {
    return Status::failed(what, reason_of(errno));
  }
  struct stat old {};
  const bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool old_regular = exists && S_ISREG(old.st_mode);
  if (exists && S_ISDIR(old.st_mode)) {
    return Status::failed(what, reason_of(EISDIR));
  }
  // An old file the run may not write stays as it is; a symbolic link is replaced by
  // the file, and what it points to is never opened.
  if (old_regular && ::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
    return Status::failed(what, reason_of(errno));
  }
  remove_leftover_new_files(dir.get(), name);
  const std::string new_name = name_part(std::string_view(
      new_file_path(std::string_view(name), static_cast<uint64_t>(::getpid()))));
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  Fd fd(openat_fd(dir.get(), new_name.c_str(), kCreate, 0666));
  if (!fd.valid() && errno == EEXIST) {
    // Our own number: left by a killed run that had it.
    ::unlinkat(dir.get(), new_name.c_str(), 0);
    fd = Fd(openat_fd(dir.get(), new_name.c_str(), kCreate, 0666));
  }
  if (!fd.valid()) {
    const int error = errno;
    if ((error != EACCES && error != EPERM) || !old_regular) {
      return Status::failed(what, reason_of(error));
    }
    // No new file beside it (a directory the run may not write): the old file is
    // rewritten in place, never through a link and never opened unless regular.
    Found found;
    found.file = Fd(openat_fd(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    if (!found.file.valid() || ::fstat(found.file.get(), &found.st) != 0) {
      return Status::failed(what, reason_of(errno));
    }
    if (!S_ISREG(found.st.st_mode)) {
      return Status::failed(what, std::string(kNotRegular));
    }
    found.dir = Fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 3));
    found.name = name;
    found.name_flags = O_NOFOLLOW;
    Result<Fd> in_place = open_found(found, O_RDWR, path);
    if (!in_place.ok()) {
      in_place = open_found(found, O_WRONLY, path);
    }
    if (!in_place.ok()) {
      return in_place.status();
    }
    return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(
        Placement::kInPlace, std::move(*in_place), std::move(dir), name, std::string(),
        what, static_cast<int64_t>(found.st.st_size)));
  }
  ::flock(fd.get(), LOCK_EX | LOCK_NB);  // marks the file as being written
  if (old_regular) {
    // The old file's owner and group where the run may set them, and its read and
    // write bits only: never set-uid, set-gid, sticky or execute, whatever file the
    // old name was a hard link of.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int ignored =
            ::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
      }
    }
    if (::fchmod(fd.get(), old.st_mode & 0666) != 0) {
      const int error = errno;
      ::unlinkat(dir.get(), new_name.c_str(), 0);
      return Status::failed(what, reason_of(error));
    }
  }
  return std::unique_ptr<NewFile>(
      std::make_unique<PosixNewFile>(Placement::kBeside, std::move(fd), std::move(dir),
                                     name, new_name, what, int64_t{0}));
}

bool PosixFileSystem::privileged() const {
  return ::geteuid() == 0;
}

Result<int> open_directory_by_link_rule(const std::string& path) {
  if (::geteuid() == 0) {
    Result<Found> found = walk_as_root(path, Want::kDirectory);
    if (!found.ok()) {
      return found.status();
    }
    const int fd = ::fcntl(found->file.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      return failure(path, errno);
    }
    return fd;
  }
  const int fd = open_fd(path.c_str(), O_PATH | O_DIRECTORY);
  if (fd < 0) {
    return failure(path, errno);
  }
  return fd;
}

Result<OpenedRegular> open_regular_for_reading(const std::string& path,
                                               std::optional<Owner> owner) {
  Result<Found> found = find_regular(path);
  if (!found.ok()) {
    return found.status();
  }
  if (owner && found->st.st_uid != *owner) {
    return refusal(path, kRefusedLink);
  }
  Result<Fd> fd = open_found(*found, O_RDONLY, path);
  if (!fd.ok()) {
    return fd.status();
  }
  Fd dir;
  if (found->dir.valid()) {
    dir = Fd(::fcntl(found->dir.get(), F_DUPFD_CLOEXEC, 3));
  } else {
    const std::string dir_part = directory_part(std::string_view(path));
    dir = Fd(open_fd(dir_part.empty() ? "." : dir_part.c_str(), O_PATH | O_DIRECTORY));
  }
  if (!dir.valid()) {
    return failure(path, errno);
  }
  OpenedRegular opened;
  opened.name = name_part(std::string_view(found->dir.valid() ? found->name : path));
  opened.fd = fd->release();
  opened.dir = dir.release();
  return opened;
}

// ---- Standard output, standard error, the console, the clock -----------------------

StdoutMode PosixStreams::stdout_mode(StdoutAtStart at_start) {
  if (at_start == StdoutAtStart::kClosed) {
    return StdoutMode::kDiscarded;
  }
  if (::isatty(1) != 0) {
    return StdoutMode::kScreen;
  }
  struct stat st {};
  return ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) ? StdoutMode::kPipe
                                                      : StdoutMode::kFile;
}

Result<size_t> PosixStreams::write(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n > 0) {
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return size_t{0};
    }
    return Status::failed("standard output", reason_of(n < 0 ? errno : EIO));
  }
}

Status PosixStreams::await_room() {
  pollfd ready{.fd = 1, .events = POLLOUT, .revents = 0};
  if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
    return Status::failed("standard output", reason_of(errno));
  }
  return Status::done();
}

Status PosixStreams::write_through(std::string_view bytes) {
  return write_all_to(*this, screen_ != nullptr ? screen_->plain_write(bytes)
                                                : glyph_rule(bytes, charset_));
}

std::optional<size_t> PosixStreams::unread() {
  int waiting = 0;
  if (::ioctl(1, FIONREAD, &waiting) != 0) {
    return std::nullopt;
  }
  return static_cast<size_t>(std::max(waiting, 0));
}

std::chrono::nanoseconds PosixStreams::pause(std::chrono::milliseconds look) {
  const auto start = std::chrono::steady_clock::now();
  const timespec wait{.tv_sec = 0, .tv_nsec = std::chrono::nanoseconds(look).count()};
  ::nanosleep(&wait, nullptr);
  return std::chrono::steady_clock::now() - start;
}

void PosixStreams::write_error(std::string_view line) {
  write_all(2, line);
}

// A terminal answers at once, but one over a slow link may take a while: the clear
// waits this long for the answer, and an answer still awaited at the end of the run
// this long more.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
constexpr auto kLateAnswerWait = std::chrono::milliseconds(1000);

// SIGTTOU and SIGTTIN held back while the terminal's modes are set or its input is
// read: a run that was put in the background then gets an error, never a stop.
class NoTerminalStops {
 public:
  NoTerminalStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    sigaddset(&stops, SIGTTIN);
    ::sigprocmask(SIG_BLOCK, &stops, &old_);
  }
  ~NoTerminalStops() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  NoTerminalStops(const NoTerminalStops&) = delete;
  NoTerminalStops& operator=(const NoTerminalStops&) = delete;

 private:
  sigset_t old_{};
};

CursorQuery::~CursorQuery() {
  if (awaiting_) {
    if (::tcgetpgrp(fd_) == ::getpgrp()) {
      read_answer(kLateAnswerWait);
    }
    put_modes_back();
  }
}

std::optional<int> CursorQuery::ask(int console_fd) {
  if (fd_ < 0 || awaiting_ || ::tcgetpgrp(fd_) != ::getpgrp()) {
    return std::nullopt;
  }
  // What the sysop typed ahead is the shell's, not ours to read past.
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > 0) {
    return std::nullopt;
  }
  const NoTerminalStops no_stops;
  termios modes{};
  if (::tcgetattr(fd_, &modes) != 0) {
    return std::nullopt;
  }
  g_terminal_modes.fd = fd_;
  g_terminal_modes.modes = modes;
  g_terminal_modes.set = 1;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &modes) != 0) {
    g_terminal_modes.set = 0;
    return std::nullopt;
  }
  awaiting_ = true;
  if (write_all(console_fd, kCursorQuery) != 0) {
    put_modes_back();
    return std::nullopt;
  }
  if (!read_answer(kAnswerWait)) {
    return std::nullopt;  // awaited still
  }
  put_modes_back();
  return row_;
}

void CursorQuery::take_late_answer() {
  if (awaiting_ && read_answer(std::chrono::milliseconds(0))) {
    put_modes_back();
  }
}

bool CursorQuery::read_answer(std::chrono::milliseconds limit) {
  const NoTerminalStops no_stops;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    const int polled =
        ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return false;
    }
    char chunk[64];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    input_.append(chunk, static_cast<size_t>(n));
    if (const std::optional<int> row = cursor_report_row(input_); row) {
      row_ = row;
      input_.clear();
      return true;
    }
    if (input_.size() > 64) {
      input_.erase(0, input_.size() - 32);  // a report is shorter than this
    }
  }
}

void CursorQuery::put_modes_back() {
  const NoTerminalStops no_stops;
  ::tcsetattr(fd_, TCSANOW, &g_terminal_modes.modes);
  g_terminal_modes.set = 0;
  awaiting_ = false;
}

TerminalConsole::TerminalConsole(int fd, bool owned, int input_fd, ScreenEncoder& screen,
                                 StandardOutput& out)
    : fd_(fd), owned_(owned), query_(input_fd), screen_(screen), out_(out) {}

TerminalConsole::~TerminalConsole() {
  if (owned_) {
    ::close(fd_);
  }
}

void TerminalConsole::clrscr() {
  out_.before_console();
  winsize size{};
  std::optional<int> rows;
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
  }
  // Only the rows in use are scrolled off, where the terminal tells the cursor's.
  std::optional<int> cursor_row;
  if (rows) {
    cursor_row = query_.ask(fd_);
  }
  write_all(fd_, screen_.clrscr(rows, cursor_row));
}

void TerminalConsole::cprintf(std::string_view text) {
  query_.take_late_answer();
  out_.before_console();
  write_all(fd_, screen_.console_write(text, attribute_));
}

std::string PosixClock::local_time() const {
  const time_t now = ::time(nullptr);
  tm local{};
  char text[32];
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "0000-00-00 00:00:00";
  }
  return text;
}

void PosixClock::sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) {
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const timespec pause{
      .tv_sec = static_cast<time_t>(seconds.count()),
      .tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds)
              .count())};
  ::nanosleep(&pause, nullptr);  // a signal ends it early, so the run can look
}

// ---- The whole host ----------------------------------------------------------------

// The console is the controlling terminal, else standard output when it is a
// terminal, else there is none; TERM unset or "dumb" means none, a non-empty
// NO_COLOR means no colours, and COLORTERM of "truecolor" or "24bit" (the terminal
// shows 24-bit colours) the VGA palette's own values. A failing pipe is an error value,
// never a signal.
struct SystemHost::Parts {
  PosixFileSystem files;
  PosixPrivileges privileges;
  SignalInterrupts interrupts;
  PosixClock clock;
  std::unique_ptr<ScreenEncoder> screen;
  std::unique_ptr<Console> console;
  std::unique_ptr<PosixStreams> streams;
  std::unique_ptr<StandardOutput> out;
  std::unique_ptr<StandardError> err;
};

SystemHost::SystemHost(std::chrono::milliseconds pipe_reader_wait)
    : parts_(std::make_unique<Parts>()) {
  const StdoutAtStart stdout_at_start = fill_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write that meets it, instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  catch_signals();
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  const char* colorterm = std::getenv("COLORTERM");
  const bool can_draw = term != nullptr && std::string_view(term) != "dumb";
  Colours colours = Colours::kSixteen;
  if (no_color != nullptr && *no_color != '\0') {
    colours = Colours::kNone;
  } else if (colorterm != nullptr && (std::string_view(colorterm) == "truecolor" ||
                                      std::string_view(colorterm) == "24bit")) {
    colours = Colours::kVga;
  }
  const Charset charset = locale_charset();
  int fd = -1;
  bool owned = false;
  if (can_draw) {
    fd = open_fd("/dev/tty", O_WRONLY | O_NOCTTY);
    owned = fd >= 0;
    if (!owned && stdout_at_start == StdoutAtStart::kOpen && ::isatty(1) != 0) {
      fd = 1;
    }
    // The banner and the footer need 80 columns: a narrower window gets none.
    winsize size{};
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        size.ws_col < kScreenColumns) {
      if (owned) {
        ::close(fd);
      }
      fd = -1;
      owned = false;
    }
  }
  if (fd >= 0) {
    parts_->screen = std::make_unique<ScreenEncoder>(colours, charset);
  }
  const StdoutMode mode = PosixStreams::stdout_mode(stdout_at_start);
  parts_->streams = std::make_unique<PosixStreams>(
      mode == StdoutMode::kScreen ? parts_->screen.get() : nullptr, charset);
  parts_->out = std::make_unique<StandardOutput>(*parts_->streams, parts_->streams.get(),
                                                 mode, pipe_reader_wait);
  // A reason meets standard output in one file (`>>log 2>&1`, one terminal), or on
  // a terminal a pipe's reader may show standard output on.
  struct stat out_file {};
  struct stat err_file {};
  ErrorMeets meets = ErrorMeets::kApart;
  if (::fstat(1, &out_file) == 0 && ::fstat(2, &err_file) == 0 &&
      same_file(out_file, err_file)) {
    meets = ErrorMeets::kOneFile;
  } else if (::isatty(2) != 0) {
    meets = ErrorMeets::kOnScreen;
  }
  parts_->err = std::make_unique<StandardError>(*parts_->streams, *parts_->out, meets,
                                                ErrorLineEnd::kLf);
  if (fd >= 0) {
    // The cursor's row is asked where standard input is the console's terminal: the
    // controlling terminal (the console opened as /dev/tty), or the very terminal
    // standard output is.
    struct stat console_file {};
    struct stat input_file {};
    const bool input_is_console =
        ::isatty(0) != 0 &&
        (owned ? ::tcgetsid(0) == ::getsid(0)
               : ::fstat(fd, &console_file) == 0 && ::fstat(0, &input_file) == 0 &&
                     input_file.st_rdev == console_file.st_rdev);
    parts_->console = std::make_unique<TerminalConsole>(
        fd, owned, input_is_console ? 0 : -1, *parts_->screen, *parts_->out);
  } else {
    parts_->console = std::make_unique<NullConsole>();
  }
}

// Standard output is flushed first, then the console goes.
SystemHost::~SystemHost() {
  parts_->err.reset();
  parts_->out.reset();
  parts_->console.reset();
}

Privileges& SystemHost::privileges() {
  return parts_->privileges;
}

Host SystemHost::host() {
  return Host{.files = parts_->files,
              .out = *parts_->out,
              .err = *parts_->err,
              .console = *parts_->console,
              .interrupts = parts_->interrupts,
              .clock = parts_->clock};
}

}  // namespace vordale
