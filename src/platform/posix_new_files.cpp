// The POSIX host's new files: made beside the file they replace under a hidden name
// of their own, put in its place by rename, or the old file rewritten in place; and
// the clean-up of what stopped runs left.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/new_file_name.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_host.h"
#include "platform/posix_privilege.h"

namespace vordale {

namespace {

using namespace posix;

// The most leftover new files one run removes.
constexpr int kMaxLeftovers = 16;

// ---- New files ---------------------------------------------------------------------

// Whether the new file is a file of its own beside the old one, or the old file
// itself rewritten in place (no new file could be made in its directory).
enum class Placement { kBeside, kInPlace };

// A thread of a new file's own that makes its writes one at a time while the run
// goes on. It takes no signal: every interrupt still reaches the run's own thread
// and ends the calls that thread waits in.
class WriteBehind {
 public:
  WriteBehind() {
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return !busy_; });
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Starts writing all of `bytes` to `fd`, once the write before is over.
  void start(int fd, std::string_view bytes) {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return !busy_; });
      fd_ = fd;
      bytes_ = bytes;
      busy_ = true;
    }
    wake_.notify_one();
  }

  // Waits for the writes started: the errno of the first that failed, else 0.
  int wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    return error_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_) {
        return;
      }
      // Nothing is written after a write that failed.
      const int fd = fd_;
      const std::string_view bytes = bytes_;
      const int failed_before = error_;
      lock.unlock();
      const int error = failed_before == 0 ? write_all(fd, bytes) : failed_before;
      lock.lock();
      error_ = error;
      busy_ = false;
      done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  int fd_ = -1;
  std::string_view bytes_;
  bool busy_ = false;
  bool quit_ = false;
  int error_ = 0;
  std::thread thread_;  // started once the rest is made
};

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
    behind_.reset();  // the write it makes ends first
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
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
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
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
    if (const int error = write_all(fd_.get(), bytes); error != 0) {
      return failed(error);
    }
    written_ += static_cast<int64_t>(bytes.size());
    return Status::done();
  }

  // A new file beside the old one is written by a thread of its own; the old file
  // rewritten in place is written at once.
  Status write_behind(std::string_view bytes) override {
    if (placement_ != Placement::kBeside) {
      return write(bytes);
    }
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
    if (!behind_) {
      try {
        behind_ = std::make_unique<WriteBehind>();
      } catch (const std::exception&) {
        return write(bytes);  // no thread to be had: the write itself
      }
    }
    behind_->start(fd_.get(), bytes);
    written_ += static_cast<int64_t>(bytes.size());
    return Status::done();
  }

  Status sync() override {
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
    if (::fsync(fd_.get()) != 0) {
      return failed(errno);
    }
    return Status::done();
  }

  Status sync_data() override {
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
    if (::fdatasync(fd_.get()) != 0) {
      return failed(errno);
    }
    return Status::done();
  }

  Status cut_to(int64_t size) override {
    if (Status settled = settle(); !settled.ok()) {
      return settled;
    }
    // A stop signal may land in the cut (the handlers do not restart calls).
    while (::ftruncate(fd_.get(), size) != 0) {
      if (errno != EINTR) {
        return failed(errno);
      }
    }
    if (::lseek(fd_.get(), size, SEEK_SET) < 0) {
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
    // The directory's new entry reaches the disk too.
    if (const int error = flush_directory(dir_.get()); error != 0) {
      return failed(error);
    }
    return Status::done();
  }

 private:
  Status failed(int error) const { return Status::failed(what_, reason_of(error)); }

  // Waits for the writes made behind the caller: the first one's failure.
  Status settle() {
    if (behind_) {
      if (const int error = behind_->wait(); error != 0) {
        return failed(error);
      }
    }
    return Status::done();
  }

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
  std::unique_ptr<WriteBehind> behind_;  // made at the first write behind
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

}  // namespace

using namespace posix;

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

}  // namespace vordale
