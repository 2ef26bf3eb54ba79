/*
 * Stands in for the machine a run works on: files, standard output and error, console, interrupts
 * and clock all live in one MemoryHost, which host() presents as the interfaces of a Host. Calls
 * on files, output and the clock's sleep first build a Visit, which counts and logs the call and
 * lets the faults aimed at it act; most then obey the verdict it brings back. Faults aimed after a
 * call act when its Visit is destroyed. Names map to shared Nodes, so an open handle keeps its
 * file when the name is removed or given to another. A test fills the board and aims faults first,
 * then reads contents and log.
 */
#include "memory_host.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "text/dos_text.h"

namespace vordale::testing {

namespace {

// Turns a rewrite fault's record number, counted from 1, into an offset: record 3 starts at 2 *
// 315 = 630.
constexpr int64_t kRecord = 315;
constexpr const char* kNoSuchFile = "No such file or directory";
// The reason given where a fault cuts a transfer short without bringing a reason of its own.
constexpr const char* kIoError = "Input/output error";

}  // namespace

// These names make up the log text. The switch has no default, so a compiler that checks enum
// switches can point out a call without a name.
std::string_view call_name(Call call) {
  switch (call) {
    case Call::kOpenInput:
      return "open_input";
    case Call::kTextRead:
      return "text_read";
    case Call::kOpenUserFile:
      return "open_user_file";
    case Call::kUserRead:
      return "read";
    case Call::kUserWrite:
      return "write";
    case Call::kUserSize:
      return "size";
    case Call::kUserCut:
      return "cut";
    case Call::kUserSync:
      return "sync";
    case Call::kLockTry:
      return "try_lock";
    case Call::kStillNamed:
      return "still_named_by";
    case Call::kMayWrite:
      return "may_write";
    case Call::kReplaceFile:
      return "replace_file";
    case Call::kNewReserve:
      return "new_reserve";
    case Call::kNewWrite:
      return "new_write";
    case Call::kNewSync:
      return "new_sync";
    case Call::kPutInPlace:
      return "put_in_place";
    case Call::kStdoutWrite:
      return "stdout_write";
    case Call::kStdoutFlush:
      return "stdout_flush";
    case Call::kErrorLine:
      return "stderr_line";
    case Call::kSleep:
      return "sleep";
  }
  return "?";
}

std::string describe(const LoggedCall& call) {
  std::string text(call_name(call.call));
  text += " " + call.path;
  if (call.offset != 0 || call.bytes != 0) {
    text += " " + std::to_string(call.offset) + "+" + std::to_string(call.bytes);
  }
  return text;
}

// Like the other makers, this only records what is to happen; act() does it when the aimed call
// comes. number_ is a size here, a record number in rewrite_record() and a byte count in
// take_only().
Fault Fault::cut_to(int64_t bytes) {
  Fault f(Kind::kCut);
  f.number_ = bytes;
  return f;
}
// Bytes past one record's length are dropped; fewer bytes leave the rest of the record as it was.
Fault Fault::rewrite_record(int64_t number, std::string bytes) {
  Fault f(Kind::kRewrite);
  f.number_ = number;
  f.text_ = std::move(bytes);
  return f;
}
// The name gets a new node with the same contents, so only the file's identity changes.
Fault Fault::replace_user_file() {
  return Fault(Kind::kReplace);
}
Fault Fault::remove_user_file() {
  return Fault(Kind::kRemove);
}
Fault Fault::interrupt() {
  return Fault(Kind::kInterrupt);
}
Fault Fault::stop_and_continue() {
  return Fault(Kind::kStopAndContinue);
}
// Works through the verdict, so it has an effect only when aimed with on() or when(), and only at
// calls that look at the verdict's failure.
Fault Fault::fail(std::string reason) {
  Fault f(Kind::kFail);
  f.text_ = std::move(reason);
  return f;
}
// Reads and user-file writes report the smaller count as a success; a new file or standard output
// keeps the first bytes and then counts as failed.
Fault Fault::take_only(size_t bytes) {
  Fault f(Kind::kTakeOnly);
  f.number_ = static_cast<int64_t>(bytes);
  return f;
}
// The aimed call moves at most one byte, and the next call of the same kind fails.
Fault Fault::come_back_short() {
  return Fault(Kind::kComeBackShort);
}

// A file of the board. The run's open files keep their node when the name goes.
struct MemoryHost::Node {
  // Regular by default: put() and put_in_place() rely on it and never set the kind.
  FileKind kind = FileKind::kRegular;
  std::string bytes;
  Owner owner = 0;
  // Used for links only: the name resolve() looks up next.
  std::string link_to;
  bool read_only = false;
  // Runs of never-written bytes [start, end), as a write past the end leaves them.
  std::vector<std::pair<int64_t, int64_t>> holes;

  int64_t size() const { return static_cast<int64_t>(bytes.size()); }
  // Holes must not reach past the end: with a hole [100, 200), a cut to 150 leaves [100, 150) and
  // a cut to 100 drops it. Callers pass no more than the present size.
  void cut(int64_t to) {
    bytes.resize(static_cast<size_t>(to));
    std::erase_if(holes, [to](const auto& h) { return h.first >= to; });
    for (auto& h : holes) {
      h.second = std::min(h.second, to);
    }
  }
};

// One fault waiting for its call. It is chosen either by nth, counted from 1 for each kind of
// call, or by match, which must be set when nth is 0 because enter() then calls it.
struct MemoryHost::Aim {
  Call call;
  int nth;  // 0: every call `match` accepts
  std::function<bool(const LoggedCall&)> match;
  Fault fault;
  bool after = false;  // when the call has been made
};

// ---- the user file

class MemoryHost::UserFile final : public UserFileHandle {
 public:
  UserFile(MemoryHost& host, std::shared_ptr<Node> node, std::string path,
           vordale::Access access)
      : host_(host), node_(std::move(node)), path_(std::move(path)), access_(access) {}

  Result<size_t> read_at(int64_t offset, std::span<uint8_t> buffer) override {
    // The Visit has to be a named local: it lives until the return value is built, so faults aimed
    // after the call find its work done.
    const Visit visit(
        host_, {Call::kUserRead, path_, offset, static_cast<int64_t>(buffer.size())});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    // Also keeps the subtraction below from going negative when the file was cut under an open
    // handle.
    if (offset >= node_->size()) {
      return size_t{0};
    }
    size_t n = std::min(buffer.size(), static_cast<size_t>(node_->size() - offset));
    // 0 means no limit. The smallest limit wins: 315 bytes asked for at 315 of a 600-byte file
    // leave 285, and a piece of 100 makes that 100.
    if (host_.read_piece_ != 0) {
      n = std::min(n, host_.read_piece_);
    }
    if (v.take_only) {
      n = std::min(n, *v.take_only);
    }
    std::copy_n(node_->bytes.begin() + offset, n, buffer.begin());
    return n;
  }

  Result<size_t> write_at(int64_t offset, std::span<const uint8_t> bytes) override {
    const Visit visit(
        host_, {Call::kUserWrite, path_, offset, static_cast<int64_t>(bytes.size())});
    const Verdict& v = visit.verdict;
    // Checked before the fault, so a handle opened for reading gives this reason even when a
    // failure is aimed at the same call.
    if (access_ == vordale::Access::kReadOnly) {
      return Status::failed(host_.full(path_), "Bad file descriptor");
    }
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    const size_t n = v.take_only ? std::min(bytes.size(), *v.take_only) : bytes.size();
    // An empty write past the end must neither lengthen the file nor leave a hole.
    if (n == 0) {
      return n;
    }
    const int64_t end = offset + static_cast<int64_t>(n);
    // Writing 50 bytes at 300 into a 100-byte file records the hole [100, 300) and makes the size
    // 350.
    if (offset > node_->size()) {
      // Past the end: the bytes between are a hole, joined to one ending there.
      auto joined =
          std::find_if(node_->holes.begin(), node_->holes.end(),
                       [this](const auto& h) { return h.second == node_->size(); });
      // A hole ends at the file's end after a cut inside it: [100, 300) cut to 200 is [100, 200),
      // and a write at 400 then stretches it to [100, 400) instead of adding a neighbour.
      if (joined != node_->holes.end()) {
        joined->second = offset;
      } else {
        node_->holes.emplace_back(node_->size(), offset);
      }
    }
    // The room must be there before the copy; the bytes of a hole read as zeros.
    if (end > node_->size()) {
      node_->bytes.resize(static_cast<size_t>(end), '\0');
    }
    std::copy_n(bytes.begin(), n, node_->bytes.begin() + offset);
    return n;
  }

  Result<int64_t> size() override {
    const Visit visit(host_, {Call::kUserSize, path_, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    return node_->size();
  }

  // A larger size pads the file with zeros and records no hole; holes come from write_at() alone.
  Status cut_to(int64_t size) override {
    const Visit visit(host_, {Call::kUserCut, path_, size, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    if (size < node_->size()) {
      node_->cut(size);
    } else {
      node_->bytes.resize(static_cast<size_t>(size), '\0');
    }
    return Status::done();
  }

  // With a hole [100, 300), offset 300 gives 100, while 250 gives 250 back, since only a hole
  // ending exactly there counts. There is no Visit, so this is neither logged nor open to faults.
  int64_t hole_start_before(int64_t offset) override {
    for (const auto& [start, end] : node_->holes) {
      if (end == offset) {
        return start;
      }
    }
    return offset;
  }

  // Nothing is waiting to be written; the call exists to show up in the log and to fail on demand.
  Status sync() override {
    const Visit visit(host_, {Call::kUserSync, path_, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    return Status::done();
  }

  LockTry try_lock() override {
    const Visit visit(host_, {Call::kLockTry, path_, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return {.state = LockState::kUnavailable, .detail = *v.failure};
    }
    // The count belongs to the host, so all handles share it. A try failed by a fault has already
    // returned and is not counted.
    ++host_.lock_tries_;
    if (host_.lock_unavailable_) {
      return {.state = LockState::kUnavailable, .detail = *host_.lock_unavailable_};
    }
    // With hold_lock(2, ...) tries 1 and 2 find the lock held and try 3 takes it.
    if (host_.lock_tries_ <= host_.lock_held_tries_) {
      return {.state = LockState::kHeld, .detail = host_.lock_detail_};
    }
    return {.state = LockState::kTaken, .detail = ""};
  }

  // Compares nodes, not contents: an equal copy under the same name gives false, as does a name
  // that leads nowhere. A fault aimed at this call acts before the look-up and so shows in the
  // answer.
  bool still_named_by(const std::string& path) override {
    const Visit visit(host_, {Call::kStillNamed, path, 0, 0});
    std::string reason;
    return host_.resolve(path, reason) == node_;
  }

 private:
  MemoryHost& host_;
  std::shared_ptr<Node> node_;
  std::string path_;
  vordale::Access access_;
};

// ---- text files and the journal, for reading

class MemoryHost::Input final : public InputFile {
 public:
  Input(MemoryHost& host, std::shared_ptr<Node> node, std::string path)
      : host_(host), node_(std::move(node)), path_(std::move(path)) {}

  Result<size_t> read(std::span<char> buffer) override {
    const Visit visit(host_, {Call::kTextRead, path_, static_cast<int64_t>(at_),
                              static_cast<int64_t>(buffer.size())});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    // The file may have been cut below at_ since the last read, and the unsigned subtraction below
    // would then wrap round.
    if (at_ >= node_->bytes.size()) {
      return size_t{0};
    }
    size_t n = std::min(buffer.size(), node_->bytes.size() - at_);
    if (v.take_only) {
      n = std::min(n, *v.take_only);
    }
    std::copy_n(node_->bytes.begin() + static_cast<ptrdiff_t>(at_), n, buffer.begin());
    // Moves on by what was handed over, so a short read loses nothing: the next one continues
    // there.
    at_ += n;
    return n;
  }

  // The owner of the file reached, not of a link on the way; open_user_file() can hold another
  // file against it.
  std::optional<Owner> owner() const override { return node_->owner; }

 private:
  MemoryHost& host_;
  std::shared_ptr<Node> node_;
  std::string path_;
  size_t at_ = 0;
};

// ---- a file written whole and put in place

class MemoryHost::Replacement final : public NewFile {
 public:
  Replacement(MemoryHost& host, std::string path, bool in_place)
      : host_(host), path_(std::move(path)), in_place_(in_place) {}

  // Only reported to the caller: the bytes are gathered and placed the same way in both cases.
  bool in_place() const override { return in_place_; }

  // Sets no room aside; it gives the log an entry and faults a place to act.
  Status reserve(int64_t bytes) override {
    const Visit visit(host_, {Call::kNewReserve, path_, 0, bytes});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    return Status::done();
  }

  Status write(std::string_view bytes) override {
    // Before placing, bytes gather out of sight; afterwards they go straight into the placed file
    // and can be read under its name at once.
    std::string& target = placed_ ? placed_->bytes : bytes_;
    const Visit visit(host_, {Call::kNewWrite, path_, static_cast<int64_t>(target.size()),
                              static_cast<int64_t>(bytes.size())});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    // A Status has no room for a count, so a partial write keeps its beginning and fails. A limit
    // no smaller than the text changes nothing.
    if (v.take_only && *v.take_only < bytes.size()) {
      target.append(bytes.substr(0, *v.take_only));
      return Status::failed(host_.full(path_), kIoError);
    }
    // The write still succeeds, but the bytes are dropped and memory does not grow with them.
    if (!host_.keep_nothing_) {
      target.append(bytes);
    }
    return Status::done();
  }

  Status sync() override {
    const Visit visit(host_, {Call::kNewSync, path_, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    return Status::done();
  }

  Status put_in_place() override {
    const Visit visit(host_, {Call::kPutInPlace, path_, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path_), *v.failure);
    }
    // A second call succeeds without a new node, which would lose what has been written since the
    // first.
    if (placed_) {
      return Status::done();
    }
    auto node = std::make_shared<Node>();
    node->bytes = std::move(bytes_);
    // An old regular file hands over its owner; a link is replaced, never followed.
    const auto old = host_.files_.find(path_);
    // Looked up by name without resolve(), so a link is seen as a link and its owner is not taken
    // over; the new file then keeps owner 0.
    if (old != host_.files_.end() && old->second->kind == FileKind::kRegular) {
      node->owner = old->second->owner;
    }
    // Handles open on the old file go on seeing its old bytes.
    host_.files_[path_] = node;
    placed_ = node;
    return Status::done();
  }

 private:
  MemoryHost& host_;
  std::string path_;
  bool in_place_;
  std::string bytes_;             // until it is put in place
  std::shared_ptr<Node> placed_;  // after
};

// ---- the file system

class MemoryHost::Files final : public FileSystem {
 public:
  explicit Files(MemoryHost& host) : host_(host) {}

  Result<std::unique_ptr<InputFile>> open_input(const std::string& path) override {
    // Comes before the look-up, so a fault that removes or replaces the file already counts for
    // this open.
    const Visit visit(host_, {Call::kOpenInput, path, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path), *v.failure);
    }
    std::string reason;
    const std::shared_ptr<Node> node = host_.resolve(path, reason);
    if (!node) {
      return Status::failed(host_.full(path), reason);
    }
    return std::unique_ptr<InputFile>(std::make_unique<Input>(host_, node, path));
  }

  Result<std::unique_ptr<UserFileHandle>> open_user_file(
      const std::string& path, vordale::Access access,
      std::optional<Owner> owner) override {
    const Visit visit(host_, {Call::kOpenUserFile, path, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path), *v.failure);
    }
    std::string reason;
    const std::shared_ptr<Node> node = host_.resolve(path, reason);
    if (!node) {
      return Status::failed(host_.full(path), reason);
    }
    // The owner of the file at the end of the links is compared; without an expected owner the
    // test is skipped.
    if (owner && node->owner != *owner) {
      return Status::failed(host_.full(path), "link to a file of another owner, refused");
    }
    if (access == vordale::Access::kReadWrite && node->read_only) {
      return Status::failed(host_.full(path), "Permission denied");
    }
    return std::unique_ptr<UserFileHandle>(
        std::make_unique<UserFile>(host_, node, path, access));
  }

  Status may_write(const std::string& path) override {
    const Visit visit(host_, {Call::kMayWrite, path, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path), *v.failure);
    }
    return writable(path);
  }

  std::string full_path(const std::string& path) override { return host_.full(path); }

  Result<std::unique_ptr<NewFile>> replace_file(const std::string& path) override {
    const Visit visit(host_, {Call::kReplaceFile, path, 0, 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      return Status::failed(host_.full(path), *v.failure);
    }
    // Asks writable() directly: going through may_write() would log and count a second call.
    if (const Status s = writable(path); !s.ok()) {
      return s;
    }
    // A file that does not exist yet cannot be rewritten in place. The board itself changes only
    // at put_in_place().
    const bool in_place = host_.rewrite_in_place_ && host_.exists(path);
    return std::unique_ptr<NewFile>(std::make_unique<Replacement>(host_, path, in_place));
  }

  bool privileged() const override { return host_.privileged_; }

 private:
  // A file that is not there may be made; a directory or read-only file may not be
  // written.
  Status writable(const std::string& path) {
    // Links are not followed: a link counts as writable whatever it leads to, which fits
    // put_in_place() replacing the link itself.
    const auto it = host_.files_.find(path);
    if (it == host_.files_.end()) {
      return Status::done();
    }
    if (it->second->kind == FileKind::kDirectory) {
      return Status::failed(host_.full(path), "Is a directory");
    }
    if (it->second->read_only) {
      return Status::failed(host_.full(path), "Permission denied");
    }
    return Status::done();
  }
  MemoryHost& host_;
};

// ---- standard output and error, the console, interrupts, the clock

class MemoryHost::Out final : public TextOutput {
 public:
  explicit Out(MemoryHost& host) : host_(host) {}
  // The caller gets no result here: a failure is remembered in out_failed_, later text is dropped,
  // and flush() reports it.
  void write(std::string_view text) override {
    // Built before out_failed_ is looked at, so writes after a failure are still counted and
    // logged.
    const Visit visit(
        host_, {Call::kStdoutWrite, "stdout", static_cast<int64_t>(host_.out_.size()),
                static_cast<int64_t>(text.size())});
    const Verdict& v = visit.verdict;
    if (host_.out_failed_) {
      return;
    }
    if (v.failure) {
      host_.out_failed_ = true;
      return;
    }
    if (v.take_only && *v.take_only < text.size()) {
      append_dos_text(host_.out_, text.substr(0, *v.take_only));
      host_.out_failed_ = true;
      return;
    }
    if (!host_.keep_nothing_) {
      append_dos_text(host_.out_, text);
    }
  }
  Status flush() override {
    const Visit visit(host_, {Call::kStdoutFlush, "stdout",
                              static_cast<int64_t>(host_.out_.size()), 0});
    const Verdict& v = visit.verdict;
    if (v.failure) {
      host_.out_failed_ = true;
    }
    if (host_.out_failed_) {
      // An earlier write's failure has kept no reason, so only a fault aimed at this very flush
      // can name one.
      return Status::failed("standard output", v.failure.value_or(kIoError));
    }
    // Marks how much of the output has been flushed; a failed flush leaves the mark where it was.
    host_.out_flushed_ = host_.out_.size();
    return Status::done();
  }

 private:
  MemoryHost& host_;
};

class MemoryHost::Err final : public ErrorOutput {
 public:
  explicit Err(MemoryHost& host) : host_(host) {}
  // The verdict is not looked at, so an error line cannot be made to fail, and lines are kept even
  // when keep_nothing_ is set.
  void line(std::string_view text) override {
    const Visit visit(host_,
                      {Call::kErrorLine, "stderr", 0, static_cast<int64_t>(text.size())});
    host_.err_lines_.emplace_back(text);
  }

 private:
  MemoryHost& host_;
};

// Console calls are kept as text in their order, without a Visit: they are missing from the log
// and no fault can be aimed at them.
class MemoryHost::Screen final : public Console {
 public:
  explicit Screen(MemoryHost& host) : host_(host) {}
  void clrscr() override { host_.console_.emplace_back("clrscr"); }
  void textattr(uint8_t attribute) override {
    // "textattr 0x1F" takes 13 characters and the closing zero, so 16 are enough for any
    // attribute.
    char text[16];
    std::snprintf(text, sizeof text, "textattr 0x%02X", attribute);
    host_.console_.emplace_back(text);
  }
  void cprintf(std::string_view text) override {
    host_.console_.push_back("cprintf " + std::string(text));
  }

 private:
  MemoryHost& host_;
};

// Shows what act() sets on the host. A request stays set, while continuing is a count, so a caller
// can tell a new one by comparing with an earlier value.
class MemoryHost::Signals final : public Interrupts {
 public:
  explicit Signals(const MemoryHost& host) : host_(host) {}
  bool requested() const override { return host_.interrupted_; }
  uint64_t continued() const override { return host_.continued_; }

 private:
  const MemoryHost& host_;
};

class MemoryHost::Time final : public Clock {
 public:
  explicit Time(MemoryHost& host) : host_(host) {}
  std::string local_time() const override { return host_.local_time_; }
  // Returns at once: the time is only added up, and local_time() does not move with it. The log
  // carries the milliseconds as the length, as in "sleep clock 0+200".
  void sleep_for(std::chrono::milliseconds duration) override {
    const Visit visit(host_, {Call::kSleep, "clock", 0, duration.count()});
    host_.slept_ += duration;
  }

 private:
  MemoryHost& host_;
};

// ---- the host

MemoryHost::MemoryHost()
    : files_view_(std::make_unique<Files>(*this)),
      out_view_(std::make_unique<Out>(*this)),
      err_view_(std::make_unique<Err>(*this)),
      screen_view_(std::make_unique<Screen>(*this)),
      signals_view_(std::make_unique<Signals>(*this)),
      time_view_(std::make_unique<Time>(*this)) {}

// Defined here because Node and the views are complete types only in this place, and the
// unique_ptr members need that to delete them.
MemoryHost::~MemoryHost() = default;

// The Host refers to views owned by this object, and they refer back to it, so it must outlive the
// run.
Host MemoryHost::host() {
  return Host{.files = *files_view_,
              .out = *out_view_,
              .err = *err_view_,
              .console = *screen_view_,
              .interrupts = *signals_view_,
              .clock = *time_view_};
}

// Makes a new node even for a name in use: open handles keep the old file, and its read-only mark
// and holes are not carried over.
void MemoryHost::put(const std::string& path, std::string bytes, Owner owner) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->owner = owner;
  files_[path] = node;
}

void MemoryHost::put_directory(const std::string& path, Owner owner) {
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kDirectory;
  node->owner = owner;
  files_[path] = node;
}

void MemoryHost::put_fifo(const std::string& path, Owner owner) {
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kFifo;
  node->owner = owner;
  files_[path] = node;
}

// The target is only a name, looked up whole at each use, so it may be put later or not at all.
void MemoryHost::put_link(const std::string& path, const std::string& to, Owner owner) {
  auto node = std::make_shared<Node>();
  node->kind = FileKind::kLink;
  node->link_to = to;
  node->owner = owner;
  files_[path] = node;
}

// Marks the file a link leads to, and does nothing if there is none. Handles already open for
// writing can go on writing.
void MemoryHost::make_read_only(const std::string& path) {
  std::string reason;
  if (const std::shared_ptr<Node> node = resolve(path, reason)) {
    node->read_only = true;
  }
}

// Takes away the name only: a link goes without its target, and open handles keep their file.
void MemoryHost::remove(const std::string& path) {
  files_.erase(path);
}

// Follows links under the same rules as the run. An empty file gives an empty string; a missing
// name, a directory or a refused link gives nullopt.
std::optional<std::string> MemoryHost::read(const std::string& path) const {
  std::string reason;
  const std::shared_ptr<Node> node = resolve(path, reason);
  if (!node) {
    return std::nullopt;
  }
  return node->bytes;
}

// True for a name of any kind, even a link that leads nowhere and for which read() gives nullopt.
bool MemoryHost::exists(const std::string& path) const {
  return files_.contains(path);
}

// nth counts from the host's first call of that kind, not from the aiming: to hit the next call,
// pass count(call) + 1.
void MemoryHost::on(Call call, int nth, Fault fault) {
  aims_.push_back({call, nth, nullptr, std::move(fault)});
}

void MemoryHost::after(Call call, int nth, Fault fault) {
  aims_.push_back({call, nth, nullptr, std::move(fault), true});
}

void MemoryHost::after(Call call, std::function<bool(const LoggedCall&)> match,
                       Fault fault) {
  aims_.push_back({call, 0, std::move(match), std::move(fault), true});
}

// The fault is not used up: it acts at each call of this kind that match accepts.
void MemoryHost::when(Call call, std::function<bool(const LoggedCall&)> match,
                      Fault fault) {
  aims_.push_back({call, 0, std::move(match), std::move(fault)});
}

void MemoryHost::hold_lock(int tries, std::string holder) {
  lock_held_tries_ = tries;
  lock_detail_ = std::move(holder);
}

void MemoryHost::lock_unavailable(std::string reason) {
  lock_unavailable_ = std::move(reason);
}

std::string MemoryHost::err() const {
  std::string text;
  for (const std::string& line : err_lines_) {
    text += line + "\n";
  }
  return text;
}

int MemoryHost::count(Call call, const std::string& path) const {
  // The totals go on when keep_nothing_ stops the log, so without a path the count stays right;
  // with a path it covers logged calls only.
  if (path.empty()) {
    const auto counted = calls_.find(call);
    return counted == calls_.end() ? 0 : counted->second;
  }
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [&](const LoggedCall& a) {
        return a.call == call && (path.empty() || a.path == path);
      }));
}

// Gives a position in the log, or -1, so a test can check order by comparing it with other
// positions.
int MemoryHost::first(Call call, const std::string& path) const {
  for (size_t i = 0; i < log_.size(); ++i) {
    if (log_[i].call == call && (path.empty() || log_[i].path == path)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int MemoryHost::last(Call call, const std::string& path) const {
  // The test lowers i before the body runs, so the body sees size - 1 down to 0 and an empty log
  // ends at once, without the unsigned index wrapping.
  for (size_t i = log_.size(); i-- > 0;) {
    if (log_[i].call == call && (path.empty() || log_[i].path == path)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string MemoryHost::log_text() const {
  std::string text;
  for (size_t i = 0; i < log_.size(); ++i) {
    text += std::to_string(i) + " " + describe(log_[i]) + "\n";
  }
  return text;
}

MemoryHost::Visit::Visit(MemoryHost& host, LoggedCall call)
    : host_(host), call_(call.call) {
  host.enter(*this, call);
}

void MemoryHost::enter(Visit& visit, LoggedCall call) {
  // Counted before the aims are compared, so the first call of a kind is number 1.
  const int nth = ++calls_[call.call];
  if (!keep_nothing_) {
    log_.push_back(call);
  }
  // A fault may aim another one at a later call: walk by index.
  for (size_t i = 0; i < aims_.size(); ++i) {
    const Aim& aim = aims_[i];
    if (aim.call != call.call) {
      continue;
    }
    if (aim.nth != 0 ? aim.nth != nth : !aim.match(call)) {
      continue;
    }
    // A copy, because act() may append to aims_ and move its elements, which would leave a
    // reference into it dangling.
    const Fault fault = aim.fault;
    if (aim.after) {
      visit.after.push_back(fault);
    } else {
      // Several faults can hit one call: they act in the order they were aimed, and a later
      // failure or limit overwrites an earlier one.
      act(fault, visit.verdict, call.call);
    }
  }
}

MemoryHost::Visit::~Visit() {
  // The call is over, so a failure or limit set now reaches nobody; only faults that change the
  // host itself matter here.
  Verdict ignored;
  for (const Fault& fault : after) {
    host_.act(fault, ignored, call_);
  }
}

void MemoryHost::act(const Fault& fault, Verdict& verdict, Call call) {
  // Resolved when the fault acts, so it reaches the file the name leads to now, which may differ
  // from the one a handle has open.
  const auto user_file = [this]() -> std::shared_ptr<Node> {
    std::string reason;
    return resolve(user_file_, reason);
  };
  switch (fault.kind_) {
    case Fault::Kind::kCut:
      if (const std::shared_ptr<Node> node = user_file()) {
        // The smaller value keeps a cut from lengthening a file that is already shorter.
        node->cut(std::min(fault.number_, node->size()));
      }
      break;
    case Fault::Kind::kRewrite:
      if (const std::shared_ptr<Node> node = user_file()) {
        const int64_t at = (fault.number_ - 1) * kRecord;
        const size_t n = std::min(fault.text_.size(), static_cast<size_t>(kRecord));
        // Skipped unless all the bytes fit: in a 630-byte file, a full record 3 would end at 945,
        // so nothing is written.
        if (at + static_cast<int64_t>(n) <= node->size()) {
          std::copy_n(fault.text_.begin(), n, node->bytes.begin() + at);
        }
      }
      break;
    case Fault::Kind::kReplace:
      if (const auto it = files_.find(user_file_); it != files_.end()) {
        // The copy has equal bytes and owner but is another node; handles keep the old one, which
        // is how still_named_by() notices.
        auto fresh = std::make_shared<Node>(*it->second);
        it->second = fresh;
      }
      break;
    case Fault::Kind::kRemove:
      files_.erase(user_file_);
      break;
    case Fault::Kind::kInterrupt:
      interrupted_ = true;
      break;
    case Fault::Kind::kStopAndContinue:
      ++continued_;
      break;
    case Fault::Kind::kFail:
      verdict.failure = fault.text_;
      break;
    case Fault::Kind::kTakeOnly:
      verdict.take_only = static_cast<size_t>(fault.number_);
      break;
    case Fault::Kind::kComeBackShort:
      verdict.take_only = 1;
      // enter() has already counted the present call, so if this is read number 4, read number 5
      // fails, whichever path it is on.
      aims_.push_back({call, calls_[call] + 1, nullptr, Fault::fail(kIoError)});
      break;
  }
}

std::shared_ptr<MemoryHost::Node> MemoryHost::resolve(const std::string& path,
                                                      std::string& reason) const {
  std::string name = path;
  std::vector<Owner> link_owners;
  // The bound ends a loop of links: 40 look-ups allow 39 links and the file itself.
  for (int hops = 0; hops < 40; ++hops) {
    const auto it = files_.find(name);
    if (it == files_.end()) {
      reason = kNoSuchFile;
      return nullptr;
    }
    const std::shared_ptr<Node>& node = it->second;
    if (node->kind == FileKind::kLink) {
      // The owners are gathered first because they can be judged only when the owner of the file
      // at the end is known.
      link_owners.push_back(node->owner);
      name = node->link_to;
      continue;
    }
    // As root a link is followed only when root or the owner of what it leads to
    // made it: every link of the chain.
    if (privileged_) {
      for (const Owner o : link_owners) {
        // A link made by owner 7 may lead to a file of owner 7, but not to one of owner 0; a link
        // made by 0 may lead anywhere.
        if (o != 0 && o != node->owner) {
          reason = "link to a file of another owner, refused";
          return nullptr;
        }
      }
    }
    // Comes after the owners, so a refused link to a directory is reported as refused.
    if (node->kind != FileKind::kRegular) {
      reason = "not a regular file";
      return nullptr;
    }
    return node;
  }
  reason = "Too many levels of symbolic links";
  return nullptr;
}

// For messages only: files are looked up by the path as given, so "a" and "/board/a" are two
// different names.
std::string MemoryHost::full(const std::string& path) const {
  return path.starts_with('/') ? path : "/board/" + path;
}

}  // namespace vordale::testing
