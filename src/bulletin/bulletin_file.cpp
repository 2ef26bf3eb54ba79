#include "bulletin/bulletin_file.h"

#include <string>

#include "platform/budget.h"
#include "text/dos_text.h"

namespace vordale {

namespace {
// The most one line can add past the buffer's size: a line is at most a few lines of
// text long, and every LF in it doubles.
constexpr size_t kBufferRoom = budget::kBulletinBufferBytes + 512;
}  // namespace

BulletinFile::BulletinFile(FileSystem& files, BulletinWanted wanted)
    : wanted_(wanted == BulletinWanted::kYes) {
  if (!wanted_) {
    return;
  }
  Result<std::unique_ptr<NewFile>> made =
      files.replace_file(std::string(kBulletinFileName));
  if (!made.ok()) {
    failure_ = made.status();
    return;
  }
  file_ = std::move(*made);
  if (file_->in_place()) {
    held_.emplace();
  } else if constexpr (budget::kQuickPaths) {
    buffer_.resize(kBufferRoom);
    behind_.resize(kBufferRoom);
  } else {
    buffer_.reserve(kBufferRoom);
  }
}

void BulletinFile::append_doc_line(std::string_view text) {
  ++lines_;
  if (!file_) {
    return;
  }
  if (held_) {
    held_->append_doc_line(text);
    return;
  }
  if constexpr (budget::kQuickPaths) {
    put_line(text);
    return;
  }
  if (buffer_.size() + 2 * text.size() + 2 > buffer_.capacity() && !write_buffer().ok()) {
    return;
  }
  append_bulletin_line(buffer_, text);
  if (buffer_.size() >= budget::kBulletinBufferBytes) {
    [[maybe_unused]] const Status written = write_buffer();
  }
}

void BulletinFile::append_one_line(std::string_view text) {
  if constexpr (budget::kQuickPaths) {
    // With no LF to look for, a result line that fits is copied whole with its end.
    const size_t size = text.size();
    if (short_line(size) && file_ && !held_ && used_ + size + 2 <= buffer_.size()) {
      ++lines_;
      put_short_dos_line(buffer_.data() + used_, text);
      used_ += size + 2;
      if (used_ >= budget::kBulletinBufferBytes) {
        write_full_buffer();
      }
      return;
    }
  }
  append_doc_line(text);
}

// The buffer is the whole room, of which the first used_ bytes are the file's next:
// a line is copied in place, with no growth to check.
void BulletinFile::put_line(std::string_view text) {
  // At most every byte an LF written as two, and the line end.
  const size_t most = 2 * text.size() + 2;
  if (used_ + most > buffer_.size()) {
    if (!write_buffer().ok()) {
      return;
    }
    if (most > buffer_.size()) {
      // Longer than the whole buffer: written on its own.
      std::string bytes;
      append_bulletin_line(bytes, text);
      if (Status written = file_->write(bytes); !written.ok()) {
        failure_ = written;
        file_.reset();
      }
      return;
    }
  }
  char* p = put_dos_text(buffer_.data() + used_, text);
  *p++ = '\r';
  *p++ = '\n';
  used_ = static_cast<size_t>(p - buffer_.data());
  if (used_ >= budget::kBulletinBufferBytes) {
    [[maybe_unused]] const Status written = write_buffer();
  }
}

void BulletinFile::write_full_buffer() {
  if constexpr (budget::kQuickPaths) {
    // The host writes this buffer while the other fills; the next call on the file
    // waits for it, and tells how it went.
    const Status written = file_->write_behind(std::string_view(buffer_.data(), used_));
    used_ = 0;
    if (!written.ok()) {
      failure_ = written;
      file_.reset();
      return;
    }
    buffer_.swap(behind_);
  } else {
    [[maybe_unused]] const Status written = write_buffer();
  }
}

size_t BulletinFile::buffered() const {
  if constexpr (budget::kQuickPaths) {
    return used_;
  }
  return buffer_.size();
}

Status BulletinFile::write_buffer() {
  Status written = file_->write(std::string_view(buffer_.data(), buffered()));
  used_ = 0;
  if constexpr (!budget::kQuickPaths) {
    buffer_.clear();
  }
  if (!written.ok()) {
    // The new file goes at once; the old bulletin stays.
    failure_ = written;
    file_.reset();
  }
  return written;
}

Status BulletinFile::finish() {
  if (!wanted_) {
    return Status::done();
  }
  if (!file_) {
    return failure_;
  }
  if (held_) {
    // Room for the whole bulletin first: a full disk shows before a byte of the old
    // one is overwritten.
    if (Status reserved = file_->reserve(static_cast<int64_t>(held_->pool_bytes()));
        !reserved.ok()) {
      file_.reset();
      return reserved;
    }
    Status written = Status::done();
    held_->for_each_block([this, &written](std::string_view bytes) {
      written = file_->write(bytes);
      return written.ok();
    });
    if (!written.ok()) {
      file_.reset();
      return written;
    }
  } else if (buffered() != 0) {
    if (Status written = write_buffer(); !written.ok()) {
      return written;
    }
  }
  Status placed = file_->put_in_place();
  file_.reset();
  return placed;
}

}  // namespace vordale
