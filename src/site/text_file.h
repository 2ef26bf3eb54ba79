// The board's text files (VORDALE.CFG, EXEMPT.TXT) read through the host as DOS
// text, line by line, never held whole.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"
#include "text/dos_text.h"

namespace vordale {

struct TextFileRead {
  Status status;               // the open or a read failed: the file counts as missing
  std::optional<Owner> owner;  // the account that owns the file
};

// Opens `path` and hands its lines to `sink`, each kept to `keep` characters, until
// its Ctrl-Z, its end, or the sink wants no more.
TextFileRead read_dos_lines(FileSystem& files, const std::string& path, size_t keep,
                            DosLineSplitter::Sink sink);

}  // namespace vordale
