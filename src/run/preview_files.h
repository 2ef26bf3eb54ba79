// The file system a preview runs on: the board's files as they are, read through the
// host, and every write taken and kept nowhere. So the preview is the run itself,
// stage for stage, and cannot change a byte.
#pragma once

#include "platform/host.h"

namespace vordale {

class PreviewFiles final : public FileSystem {
 public:
  explicit PreviewFiles(FileSystem& host_files) : files_(host_files) {}

  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override;
  // Opens the file for reading only, whatever `access` asks; its writes are taken
  // and dropped, and it takes no lock.
  Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, Access access, std::optional<Owner> owner) override;
  // Moves nothing.
  Result<FileMove> move_file(const std::string& from, const std::string& to) override;
  Status may_write(const std::string& path) override;
  std::string full_path(const std::string& path) override;
  // A file that takes every byte and is put nowhere.
  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override;
  bool privileged() const override;

 private:
  FileSystem& files_;
};

}  // namespace vordale
