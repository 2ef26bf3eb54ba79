/*
 * Stands between a run and the real file layer, so that the run's own code can go through its
 * usual steps and change nothing. Reads and questions about files are passed on to `files_`, while
 * writes, moves and new files report success and are dropped. The caller therefore goes on as
 * after a real write, but what it reads back is the old content.
 */
#include "run/preview_files.h"

#include <utility>

namespace vordale {

namespace {

class ReadOnlyUserFile final : public UserFileHandle {
 public:
  explicit ReadOnlyUserFile(std::unique_ptr<UserFileHandle> file)
      : file_(std::move(file)) {}
  Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) override {
    return file_->read_at(offset, buffer);
  }
  // Reports the full length as written, since a smaller count would look like a short write to the
  // caller.
  Result<size_t> write_at(int64_t, std::span<const uint8_t> bytes) override {
    return bytes.size();
  }
  Result<int64_t> size() override { return file_->size(); }
  Status cut_to(int64_t) override { return Status::done(); }
  int64_t hole_start_before(int64_t offset) override {
    return file_->hole_start_before(offset);
  }
  Status sync() override { return Status::done(); }
  // Reports the lock as taken without asking for it, so a preview neither waits for another run
  // nor holds one up.
  LockTry try_lock() override { return {.state = LockState::kTaken, .detail = {}}; }
  bool still_named_by(const std::string& path) override {
    return file_->still_named_by(path);
  }
  std::optional<Owner> owner() const override { return file_->owner(); }

 private:
  std::unique_ptr<UserFileHandle> file_;
};

class DroppedFile final : public NewFile {
 public:
  Status reserve(int64_t) override { return Status::done(); }
  Status write(std::string_view) override { return Status::done(); }
  Status sync() override { return Status::done(); }
  Status sync_data() override { return Status::done(); }
  Status cut_to(int64_t) override { return Status::done(); }
  Status put_in_place() override { return Status::done(); }
};

}  // namespace

Result<std::unique_ptr<InputFile>> PreviewFiles::open_input(const std::string& path) {
  return files_.open_input(path);
}

// The access asked for is ignored and the file is opened read-only, so a preview also works on a
// user file it may not write.
Result<std::unique_ptr<UserFileHandle>> PreviewFiles::open_user_file(
    const std::string& path, Access, std::optional<Owner> owner) {
  Result<std::unique_ptr<UserFileHandle>> opened =
      files_.open_user_file(path, Access::kReadOnly, owner);
  if (!opened.ok()) {
    return opened.status();
  }
  return std::unique_ptr<UserFileHandle>(
      std::make_unique<ReadOnlyUserFile>(std::move(*opened)));
}

Result<FileMove> PreviewFiles::move_file(const std::string&, const std::string&) {
  return FileMove::kMoved;
}

// Asks the real layer, because a read-only open that succeeds tells nothing about whether a real
// run could write.
Status PreviewFiles::may_write(const std::string& path) {
  return files_.may_write(path);
}

std::string PreviewFiles::full_path(const std::string& path) {
  return files_.full_path(path);
}

Result<std::unique_ptr<NewFile>> PreviewFiles::replace_file(const std::string&) {
  return std::unique_ptr<NewFile>(std::make_unique<DroppedFile>());
}

bool PreviewFiles::privileged() const {
  return files_.privileged();
}

}  // namespace vordale
