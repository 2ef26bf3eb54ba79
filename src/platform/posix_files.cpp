// The POSIX host's board files: the path walk (by the link rule when run as root),
// the text files, the user file with its run lock, and the file system's opens.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/new_file_name.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_host.h"
#include "platform/posix_privilege.h"
#include "platform/system_host.h"

namespace vordale {

namespace posix {

constexpr std::string_view kRefusedLink = "link to a file of another owner, refused";
constexpr std::string_view kBusy = "busy: another process holds a lease on it, refused";
// The most links one open follows, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// ---- Finding and opening a regular file -------------------------------------------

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

}  // namespace posix

namespace {

using namespace posix;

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

}  // namespace

using namespace posix;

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

}  // namespace vordale
