/*
 * Turns the configuration into an open user file, handing back either the result or the exit
 * status to end with. The configuration's owner limits which user file a privileged run accepts,
 * and both opens carry that same demand.
 */
#include "run/stages.h"

#include <utility>

#include "run/diagnostics.h"
#include "run/messages.h"

namespace vordale {

std::variant<Config, ExitStatus> read_board_config(Host& host) {
  Result<Config> read = read_config(host.files);
  if (!read.ok()) {
    host.out.write(messages::kNoConfig);
    [[maybe_unused]] const Status flushed = host.out.flush();
    report(host.err, read.status());
    return ExitStatus::kNoConfig;
  }
  return std::move(*read);
}

std::optional<Owner> required_user_file_owner(const Config& config,
                                              const FileSystem& files) {
  // A configuration owned by root, or one whose owner is unknown, sets no demand on the user
  // file's owner.
  if (files.privileged() && config.owner && *config.owner != 0) {
    return config.owner;
  }
  return std::nullopt;
}

std::variant<OpenedUserFile, ExitStatus> open_board_user_file(
    const Config& config, FileSystem& files, Host& host,
    const std::function<void(const std::string& full_path)>& found) {
  TextOutput& out = host.out;
  const std::optional<Owner> owner = required_user_file_owner(config, host.files);
  OpenedUserFile opened{.file = nullptr,
                        .full_path = host.files.full_path(config.filename)};
  {
    // The block ends the probe's life, so its handle is gone before the second open. A path marked
    // too long never reaches the file system; its report shows the first 64 characters.
    Result<std::unique_ptr<UserFileHandle>> probe =
        config.filepath_too_long
            ? Result<std::unique_ptr<UserFileHandle>>(Status::failed(
                  config.filename.substr(0, 64) + "...", "File name too long"))
            : host.files.open_user_file(config.filename, Access::kReadOnly, owner);
    if (!probe.ok()) {
      out.write(messages::kNoUserFile);
      [[maybe_unused]] const Status flushed = out.flush();
      report(host.err, probe.status());
      return ExitStatus::kNoUserFile;
    }
  }
  out.write(messages::kUserFileFound);
  // Called before the writable open, so its lines appear even when that open fails; an empty
  // function would throw here.
  found(opened.full_path);
  Result<std::unique_ptr<UserFileHandle>> file =
      files.open_user_file(config.filename, Access::kReadWrite, owner);
  if (!file.ok()) {
    out.write(messages::kUserFileNotWritable);
    [[maybe_unused]] const Status flushed = out.flush();
    report(host.err, file.status());
    return ExitStatus::kUserFileNotWritable;
  }
  opened.file = std::move(*file);
  return opened;
}

}  // namespace vordale
