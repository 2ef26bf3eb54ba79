// A whole host in memory, for the run's tests and fuzzers: a board directory of files
// (each with an owner and a kind), standard output and error, a console that records
// its calls, interrupts and a clock of virtual time. Any call can be made to fail,
// come back short, or meet the board changing the user file at the Nth time it is
// made, and every call is logged so a test can check what touched which file and in
// which order:
//
//   MemoryHost board;
//   board.put("VORDALE.CFG", "\r\nN\r\nY\r\nN\r\nN\r\n0\r\n");
//   board.put("SFUSERS.DAT", users);
//   board.on(Call::kUserWrite, 3, Fault::cut_to(945));  // the board packs its file
//   board.hold_lock(2, "process 4242");                 // another run, for two tries
//   Host host = board.host();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace vordale::testing {

// The kinds of host call a fault can be aimed at, and the call log names.
enum class Call {
  kOpenInput,     // FileSystem::open_input
  kTextRead,      // InputFile::read
  kOpenUserFile,  // FileSystem::open_user_file
  kUserRead,      // UserFileHandle::read_at
  kUserWrite,     // UserFileHandle::write_at
  kUserSize,      // UserFileHandle::size
  kUserCut,       // UserFileHandle::cut_to
  kUserSync,      // UserFileHandle::sync
  kLockTry,       // UserFileHandle::try_lock
  kStillNamed,    // UserFileHandle::still_named_by
  kMayWrite,      // FileSystem::may_write
  kReplaceFile,   // FileSystem::replace_file
  kNewReserve,    // NewFile::reserve
  kNewWrite,      // NewFile::write
  kNewSync,       // NewFile::sync
  kPutInPlace,    // NewFile::put_in_place
  kStdoutWrite,   // TextOutput::write
  kStdoutFlush,   // TextOutput::flush
  kErrorLine,     // ErrorOutput::line
  kSleep,         // Clock::sleep_for
};

std::string_view call_name(Call call);

// What happens at a call a fault is aimed at. The board's doings (a cut, a rewritten
// record, a replaced or removed file, an interrupt, a stop and continue) happen just
// before the call is made; the call itself then fails, comes back short, or goes
// through.
class Fault {
 public:
  // The board cuts the user file to `bytes` bytes.
  static Fault cut_to(int64_t bytes);
  // The board rewrites record `number` (from 1) of the user file with `bytes` (at
  // most a record; a shorter text rewrites the record's first bytes).
  static Fault rewrite_record(int64_t number, std::string bytes);
  // The user file's name now stands for a new file with the same bytes; the run's
  // open file is the old one.
  static Fault replace_user_file();
  // The user file's name is removed; the run's open file lives on.
  static Fault remove_user_file();
  // The sysop asks the run to stop.
  static Fault interrupt();
  // The run is stopped and continued (Ctrl-Z, then fg).
  static Fault stop_and_continue();
  // The call fails with the host's `reason` ("Input/output error").
  static Fault fail(std::string reason);
  // The call handles only its first `bytes` bytes: a read gives fewer, a write takes
  // fewer (a new file's write then fails with "Input/output error", as it must write
  // all or fail).
  static Fault take_only(size_t bytes);
  // A write that takes 1 byte, and then the next call of its kind fails with
  // "Input/output error": a disk that fails in the middle of a write.
  static Fault come_back_short();

 private:
  friend class MemoryHost;
  enum class Kind {
    kCut,
    kRewrite,
    kReplace,
    kRemove,
    kInterrupt,
    kStopAndContinue,
    kFail,
    kTakeOnly,
    kComeBackShort,
  };
  explicit Fault(Kind kind) : kind_(kind) {}
  Kind kind_;
  int64_t number_ = 0;
  std::string text_;
};

// One call as the log keeps it. `path` is the file's name as the run gave it
// ("stdout", "stderr", "clock" for the others); `offset` and `bytes` where
// the call has them.
struct LoggedCall {
  Call call;
  std::string path;
  int64_t offset = 0;
  int64_t bytes = 0;
};

// The log line of a call, such as "write SFUSERS.DAT 429+2".
std::string describe(const LoggedCall& call);

enum class FileKind { kRegular, kDirectory, kFifo, kLink };

class MemoryHost {
 public:
  MemoryHost();
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // The host to hand the run. It lives as long as this object.
  Host host();

  // The board's files. Names are used as given ("SFUSERS.DAT", "/srv/bbs/X").
  void put(const std::string& path, std::string bytes, Owner owner = 0);
  void put_directory(const std::string& path, Owner owner = 0);
  void put_fifo(const std::string& path, Owner owner = 0);
  void put_link(const std::string& path, const std::string& to, Owner owner = 0);
  // The file may be read but not written by the run (mode 0444, or a read-only disk).
  void make_read_only(const std::string& path);
  void remove(const std::string& path);
  // The bytes of the regular file the name leads to; nullopt when there is none.
  std::optional<std::string> read(const std::string& path) const;
  bool exists(const std::string& path) const;

  // The run has root's rights: links are followed only as the root rule allows.
  void set_privileged(bool privileged) { privileged_ = privileged; }
  // Reads of the user file give at most `bytes` at a time, as a host may.
  void set_read_piece(size_t bytes) { read_piece_ = bytes; }
  // No new file can be made beside an existing one (a directory the run may not
  // write): a file that is replaced is rewritten in place, and it shows its new
  // bytes only once put in place.
  void set_rewrite_in_place(bool in_place) { rewrite_in_place_ = in_place; }
  // Keeps nothing of what the run writes (standard output, the bytes of new files)
  // and logs no call, only counts them: what the host holds then stays the same
  // however long the run, so a test can measure the run's own memory.
  void set_keep_nothing_written(bool keep_nothing) { keep_nothing_ = keep_nothing; }
  // The name the board's doings (Fault::cut_to and the others) apply to.
  void set_user_file(std::string path) { user_file_ = std::move(path); }
  void set_local_time(std::string time) { local_time_ = std::move(time); }

  // Aims `fault` at the `nth` call (from 1) of kind `call`. Several faults may be
  // aimed at one call; they act in the order given.
  void on(Call call, int nth, Fault fault);
  // Aims `fault` at every call of kind `call` that `match` accepts.
  void when(Call call, std::function<bool(const LoggedCall&)> match, Fault fault);
  // The board does what `fault` says right after the `nth` call of kind `call` has
  // been made, before the run can do anything else: "after the block read", "between
  // the re-read and the write". (A failure or short call makes no sense here.)
  void after(Call call, int nth, Fault fault);
  void after(Call call, std::function<bool(const LoggedCall&)> match, Fault fault);

  // Another run holds the run lock for the first `tries` tries; `holder` is what the
  // host can tell about it ("process 4242", or "").
  void hold_lock(int tries, std::string holder);
  // The lock cannot be had at all, for the host's `reason`.
  void lock_unavailable(std::string reason);

  // The sysop's interrupt, as a fault would give it.
  void request_interrupt() { interrupted_ = true; }

  // Standard output as the run wrote it (CR LF line ends), and as far as it was
  // flushed.
  const std::string& out() const { return out_; }
  size_t out_flushed() const { return out_flushed_; }
  const std::vector<std::string>& err_lines() const { return err_lines_; }
  // Standard error as one text, every line ended by "\n".
  std::string err() const;
  // The console's calls: "clrscr", "textattr 0x1E", "cprintf TEXT".
  const std::vector<std::string>& console_calls() const { return console_; }

  const std::vector<LoggedCall>& log() const { return log_; }
  // How many calls of `call` on `path` ("" for any) were made.
  int count(Call call, const std::string& path = "") const;
  // Where in the log the first (or last) call of `call` on `path` ("" for any) stands;
  // -1 when there is none.
  int first(Call call, const std::string& path = "") const;
  int last(Call call, const std::string& path = "") const;
  // The log, one call a line, for a failure message.
  std::string log_text() const;

  // The virtual time the run has slept, and how often.
  std::chrono::milliseconds slept() const { return slept_; }

 private:
  struct Node;
  struct Aim;
  class Files;
  class UserFile;
  class Input;
  class Replacement;
  class Out;
  class Err;
  class Screen;
  class Signals;
  class Time;

  // What the faults aimed at a call leave the call to do.
  struct Verdict {
    std::optional<std::string> failure;  // fail with this reason
    std::optional<size_t> take_only;     // handle only this many bytes
  };
  // One call in progress: the board's doings aimed after it happen when it ends.
  class Visit {
   public:
    Visit(MemoryHost& host, LoggedCall call);
    ~Visit();
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
    Verdict verdict;
    std::vector<Fault> after;

   private:
    MemoryHost& host_;
    Call call_;
  };
  // Logs the call, lets the board do what is aimed at it, and says how it goes.
  void enter(Visit& visit, LoggedCall call);
  void act(const Fault& fault, Verdict& verdict, Call call);

  // The node a name leads to, following links as the run may; nullptr with `reason`
  // set when there is none or it is refused.
  std::shared_ptr<Node> resolve(const std::string& path, std::string& reason) const;
  std::string full(const std::string& path) const;

  std::map<std::string, std::shared_ptr<Node>> files_;
  uint64_t next_id_ = 1;
  std::vector<Aim> aims_;
  std::map<Call, int> calls_;
  std::vector<LoggedCall> log_;

  bool privileged_ = false;
  size_t read_piece_ = 0;
  bool rewrite_in_place_ = false;
  bool keep_nothing_ = false;
  std::string user_file_ = "SFUSERS.DAT";
  std::string local_time_ = "2026-12-22 03:00:00";
  int lock_held_tries_ = 0;
  std::string lock_detail_;
  std::optional<std::string> lock_unavailable_;
  int lock_tries_ = 0;

  bool interrupted_ = false;
  uint64_t continued_ = 0;
  std::chrono::milliseconds slept_{0};

  std::string out_;
  size_t out_flushed_ = 0;
  bool out_failed_ = false;
  std::vector<std::string> err_lines_;
  std::vector<std::string> console_;

  std::unique_ptr<Files> files_view_;
  std::unique_ptr<Out> out_view_;
  std::unique_ptr<Err> err_view_;
  std::unique_ptr<Screen> screen_view_;
  std::unique_ptr<Signals> signals_view_;
  std::unique_ptr<Time> time_view_;
};

}  // namespace vordale::testing
