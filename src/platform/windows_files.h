// The board's files on Windows: opened only as regular files on a disk, by the link
// rules of an elevated run, and new files put in place by a rename.
#pragma once

#include <memory>

#include "platform/host.h"

namespace vordale::windows {

// The file system of this run (an elevated one follows no link).
std::unique_ptr<FileSystem> make_file_system();

}  // namespace vordale::windows
