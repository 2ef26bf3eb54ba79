// Standard output and standard error by the rules every host keeps: standard output
// is a DOS text stream (every LF goes out as CR LF), gathered into blocks when it goes
// to a file or a pipe and written through when it shows on a screen; before each
// console call and each line on standard error what was written is handed on, and a
// pipe's reader is given a while to take it, so one screen shows both in program
// order; a reason line never runs on from a line that standard output left open.
// Each host gives only its one-try writes (StreamDevice); the waits are counted here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/budget.h"
#include "platform/buffered_output.h"
#include "platform/host.h"

namespace vordale {

// Where a host's standard output and standard error go.
class StreamDevice {
 public:
  virtual ~StreamDevice() = default;
  // Writes all of standard output's bytes (DOS text, CR LF already in place) at
  // once: shown as the screen shows them, or written to the file where the host
  // gathers nothing.
  virtual Status write_through(std::string_view bytes) = 0;
  // Writes one whole line of standard error (its line end included); a failure is
  // let go.
  virtual void write_error(std::string_view line) = 0;
};

// What a host that gathers standard output into blocks gives for a file or a pipe,
// one try at a time.
class PipeDevice {
 public:
  virtual ~PipeDevice() = default;
  // One write of standard output's bytes: how many it took; 0 when the output is
  // merely full for now (a non-blocking pipe). A device that can never be full
  // answers a failure instead of 0.
  virtual Result<size_t> write(std::string_view bytes) = 0;
  // Waits once for a full standard output to take more; a failure when it cannot.
  virtual Status await_room() = 0;
  // How many bytes written into standard output's pipe its reader has not taken
  // yet; none when the host cannot tell.
  virtual std::optional<size_t> unread() = 0;
  // Waits about `look` and answers how long the wait took.
  virtual std::chrono::nanoseconds pause(std::chrono::milliseconds look) = 0;
};

// Writes every byte of `bytes` through `device`: a full output is offered less,
// down to a byte (a pipe may take nothing that does not fit whole), and then waited
// for; only a real failure fails.
Status write_all_to(PipeDevice& device, std::string_view bytes);

// What standard output goes to. A file or a pipe is gathered and handed on a block
// at a time where the host gives a PipeDevice (and the build gathers at all); a
// screen is written at each write, so it keeps its place among console writes.
enum class StdoutMode {
  kDiscarded,  // there was none at start: everything is taken, nothing kept
  kFile,
  kPipe,
  kScreen,
};

// Standard output. A failure is kept; what comes after it is dropped.
class StandardOutput final : public TextOutput {
 public:
  // `reader_wait`: how long in all the run waits, over all its console calls, for
  // the reader of a pipe to take what was written before them.
  // `pipe`: the host's writes to a file or a pipe, for gathering; none where the
  // host writes standard output through at each write.
  StandardOutput(StreamDevice& device, PipeDevice* pipe, StdoutMode mode,
                 std::chrono::milliseconds reader_wait);
  ~StandardOutput() override;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  void write(std::string_view text) override;
  void write_line(std::string_view text) override;
  Status flush() override;
  // Called before every console call and every line on standard error: what was
  // written is handed on, and when it goes into a pipe the reader is given the time
  // to take it (`| tee log` on the same screen).
  void before_console();
  // True when the last text written ended its line (or nothing was written).
  bool at_line_start() const { return at_line_start_; }
  // True when standard output goes into a pipe (`| tee log`).
  bool piped() const { return mode_ == StdoutMode::kPipe; }

 private:
  class Sink final : public ByteSink {
   public:
    explicit Sink(PipeDevice& pipe) : pipe_(pipe) {}
    Status send(std::string_view bytes) override { return write_all_to(pipe_, bytes); }

   private:
    PipeDevice& pipe_;
  };
  // Standard output gathered for a file or a pipe, and what is left of the wait
  // for a pipe's reader.
  struct Gathered {
    Gathered(PipeDevice& device, std::chrono::nanoseconds wait)
        : pipe(device), sink(device), text(sink), reader_wait_left(wait) {}
    PipeDevice& pipe;
    Sink sink;
    BufferedDosText text;
    std::chrono::nanoseconds reader_wait_left;
    bool written_since_console = false;
  };
  // What is gathered; none where standard output is written through.
  Gathered* gathered() { return gathered_.get(); }
  // Waits until the pipe is empty, within what is left of the wait in all;
  // `fresh`: lines were handed on since the last console call.
  static void wait_for_reader(Gathered& gathered, bool fresh);

  // A build that never gathers keeps no room for it.
  struct NothingGathered {
    Gathered* get() const { return nullptr; }
    // Takes what the build never makes.
    NothingGathered& operator=(std::unique_ptr<Gathered>&&) { return *this; }
  };

  StreamDevice& device_;
  StdoutMode mode_;
  std::conditional_t<budget::kStdoutGathered, std::unique_ptr<Gathered>, NothingGathered>
      gathered_;
  Status through_failure_;
  bool at_line_start_ = true;
};

// How a line of standard error ends.
enum class ErrorLineEnd { kLf, kCrLf };

// Where standard error shows, as far as standard output meets it.
enum class ErrorMeets {
  kApart,     // elsewhere: a log of its own, or a screen standard output never reaches
  kOneFile,   // the very file standard output writes to (`>>log 2>&1`, one screen)
  kOnScreen,  // a screen that a pipe's reader may show standard output on (`| tee`)
};

// Standard error: one line per failure that has a reason. Its lines come after what
// standard output printed before them; a line that standard output left open is
// ended first where the two meet: through standard output itself when they are one
// file (so a screen's column stays known), else at the head of the line.
class StandardError final : public ErrorOutput {
 public:
  StandardError(StreamDevice& device, StandardOutput& out, ErrorMeets meets,
                ErrorLineEnd end)
      : device_(device), out_(out), meets_(meets), end_(end) {}
  void line(std::string_view text) override;

 private:
  StreamDevice& device_;
  StandardOutput& out_;
  ErrorMeets meets_;
  ErrorLineEnd end_;
};

}  // namespace vordale
