// VORDALE.BBS: the bulletin written for the board's callers, every line followed by
// CR LF, nothing else added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bulletin/document.h"
#include "platform/host.h"

namespace vordale {

inline constexpr std::string_view kBulletinFileName = "VORDALE.BBS";

// Whether the run writes VORDALE.BBS (line 3 of the configuration).
enum class BulletinWanted { kNo, kYes };

// VORDALE.BBS as the run makes it: each line goes into a new file beside the old one
// as it comes, through a buffer of fixed size, and the new file takes the old one's
// place only at the end, so callers see yesterday's bulletin or today's, never a
// piece. Where no new file can be made and the old one is rewritten in place, the
// lines are held in memory until the end instead: the old bytes are overwritten only
// once the room for all the new ones is held. A bulletin dropped without finish()
// leaves the old one as it was.
class BulletinFile final : public BulletinLines {
 public:
  // Starts the new file in `files`; kNo makes none and only counts the lines.
  BulletinFile(FileSystem& files, BulletinWanted wanted);
  void append_doc_line(std::string_view text) override;
  void append_one_line(std::string_view text) override;
  size_t total_lines() const override { return lines_; }

  // Writes the rest and puts the new bulletin in place. The host's reason when it
  // could not be made, written, flushed or put in place; the old one then stays.
  Status finish();

 private:
  Status write_buffer();
  // Writes the buffer once it holds its size, behind the scan where the host can;
  // a failure is kept as write_buffer() keeps it. Apart, so that a line's copy
  // needs no room for its Status.
  [[gnu::noinline]] void write_full_buffer();
  void put_line(std::string_view text);
  size_t buffered() const;  // the bytes in the buffer, not yet written

  // The buffers come before the file, so they outlive it: the host may still be
  // writing one of them behind the scan until the file is dropped.
  std::string buffer_;
  size_t used_ = 0;  // where the buffer is its whole room: the bytes in it
  // The buffer written last, which the host may still be writing while `buffer_`
  // fills; where the buffer is its whole room.
  std::string behind_;
  std::unique_ptr<NewFile> file_;
  Status failure_;                // the first failure: nothing is written after it
  std::optional<Document> held_;  // the whole bulletin, when rewritten in place
  size_t lines_ = 0;
  bool wanted_ = false;
};

}  // namespace vordale
