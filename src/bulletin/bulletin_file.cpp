#include "bulletin/bulletin_file.h"

#include <memory>
#include <string>

#include "platform/dos_text.h"

namespace vordale {

namespace {
constexpr size_t kFlushBytes = size_t{1} << 20;
}

bool write_bulletin_file(FileSystem& files, const Document& doc) {
  const std::unique_ptr<OutputFile> file =
      files.create_file(std::string(kBulletinFileName));
  if (!file) {
    return false;
  }
  std::string buffer;
  buffer.reserve(kFlushBytes + 256);
  bool ok = true;
  for (size_t i = 0; i < doc.total_lines() && ok; ++i) {
    append_dos_text(buffer, doc.line(i));
    buffer.append("\r\n");
    if (buffer.size() >= kFlushBytes) {
      ok = file->write(buffer);
      buffer.clear();
    }
  }
  if (ok && !buffer.empty()) {
    ok = file->write(buffer);
  }
  const bool closed = file->close();
  return ok && closed;
}

}  // namespace vordale
