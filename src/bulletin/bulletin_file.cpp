#include "bulletin/bulletin_file.h"

#include <memory>
#include <string>

namespace vordale {

bool write_bulletin_file(FileSystem& files, const Document& doc) {
  const std::unique_ptr<ReplacementFile> file =
      files.replace_file(std::string(kBulletinFileName));
  if (!file) {
    return false;
  }
  // The document holds the file's bytes already, line ends included.
  const bool written =
      doc.for_each_block([&file](std::string_view bytes) { return file->write(bytes); });
  return written && file->commit();
}

}  // namespace vordale
