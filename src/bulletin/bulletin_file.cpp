#include "bulletin/bulletin_file.h"

#include <memory>
#include <string>

namespace vordale {

Status write_bulletin_file(FileSystem& files, const Document& doc) {
  Result<std::unique_ptr<NewFile>> made =
      files.replace_file(std::string(kBulletinFileName));
  if (!made.ok()) {
    return made.status();
  }
  NewFile& file = **made;
  // Room for the whole bulletin first: a full disk shows before a byte is written.
  if (Status reserved = file.reserve(static_cast<int64_t>(doc.pool_bytes()));
      !reserved.ok()) {
    return reserved;
  }
  // The document holds the file's bytes already, line ends included.
  Status written = Status::done();
  doc.for_each_block([&file, &written](std::string_view bytes) {
    written = file.write(bytes);
    return written.ok();
  });
  if (!written.ok()) {
    return written;
  }
  return file.put_in_place();
}

}  // namespace vordale
