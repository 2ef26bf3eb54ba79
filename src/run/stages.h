// The first stages of a run and of an undo alike: VORDALE.CFG read, and the user
// file it names found and opened. Each failure prints its fixed message, puts the
// host's reason on standard error and gives the exit status it ends with.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/host.h"
#include "run/run.h"
#include "site/config.h"

namespace vordale {

// VORDALE.CFG from the current directory, or status 2 after
// " Configuration File NOT Found!".
std::variant<Config, ExitStatus> read_board_config(Host& host);

// The account the user file must belong to: as root, a VORDALE.CFG of another
// account names only that account's user file.
std::optional<Owner> required_user_file_owner(const Config& config,
                                              const FileSystem& files);

struct OpenedUserFile {
  std::unique_ptr<UserFileHandle> file;
  std::string full_path;
};

// The user file's existence test through the host's own files (status 3), then
// " SFUSERS.DAT File Found!" and `found` (a preview's lines, given the full path),
// then the open for reading and writing through `files` (status 4).
std::variant<OpenedUserFile, ExitStatus> open_board_user_file(
    const Config& config, FileSystem& files, Host& host,
    const std::function<void(const std::string& full_path)>& found);

}  // namespace vordale
