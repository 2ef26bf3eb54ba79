// The one skeleton of a checking run and of an undo: the screen cleared, VORDALE.CFG
// read, the user file found and opened, the lock waited for, then the walk (the
// scan of the user file, or the journal's lines newest first) and its report, and
// at the end the console's footer and the last flush. A preview is the same walk
// over a file system that keeps no write, told by its narration.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "run/preview.h"
#include "run/run.h"
#include "run/run_lock.h"
#include "site/config.h"

namespace vordale {

// The lines a preview adds to a run or an undo; a real one adds none on standard
// output.
class Narration {
 public:
  virtual ~Narration() = default;
  // The screen was cleared.
  virtual void start(TextOutput&) {}
  // The user file was found, at `full_path`, and is about to be opened.
  virtual void found(TextOutput&, const Config&, const std::string& /*full_path*/) {}
  // The status a real one would have ended with at its open, when it differs.
  virtual std::optional<ExitStatus> foreseen_status() const { return std::nullopt; }
};

// What every preview says, over the narration `Base` of a run or of an undo: its
// first line, how the board was read (`describe`), and when the user file cannot
// be written, that the real one would stop at its open, with status 4.
template <class Base>
class PreviewOf : public Base {
 public:
  explicit PreviewOf(FileSystem& files) : files_(files) {}
  void start(TextOutput& out) override { out.write(kPreviewFirstLine); }
  void found(TextOutput& out, const Config& config,
             const std::string& full_path) override {
    describe(out, config, full_path);
    would_fail_open_ = !files_.may_write(config.filename).ok();
  }
  std::optional<ExitStatus> foreseen_status() const override {
    if (would_fail_open_) {
      return ExitStatus::kUserFileNotWritable;
    }
    return std::nullopt;
  }

 protected:
  virtual void describe(TextOutput& out, const Config& config,
                        const std::string& full_path) = 0;
  // The last lines, when the user file cannot be written; `what` is "run" or "undo".
  void tell_stop_at_open(TextOutput& out, std::string_view what) const {
    if (would_fail_open_) {
      out.write(stop_at_open_lines(what));
    }
  }
  FileSystem& files_;

 private:
  bool would_fail_open_ = false;
};

// The stages every walk shares, and what they leave for it: the board's
// configuration, its footer lines and its user file, opened.
class BoardStages {
 protected:
  // `files` is the host's file system, or in a preview one that keeps no write.
  BoardStages(FileSystem& files, Narration& narration, Host& host,
              std::optional<int64_t> wait_seconds)
      : files_(files),
        narration_(narration),
        host_(host),
        out_(host.out),
        wait_seconds_(wait_seconds) {}
  ~BoardStages() = default;

  // The screen cleared (and a preview's first line), then VORDALE.CFG read.
  std::optional<ExitStatus> read_config();
  // The user file found, with the narration's lines, and opened through `files_`.
  std::optional<ExitStatus> open_user_file();
  // The wait for another run's lock on the user file.
  LockOutcome lock();
  // The console's footer, then everything printed flushed: false when the flush
  // failed (its reason is on standard error).
  bool close_screen();

  // The hooks a walk may leave as they are. After VORDALE.CFG is read, before the
  // user file is looked for (a run's exemption list); a status ends the walk there.
  std::optional<ExitStatus> read_site() { return std::nullopt; }
  // Whether the walk may write, and so waits for another run's lock.
  bool writes() const { return true; }

  FileSystem& files_;
  Narration& narration_;
  Host& host_;
  TextOutput& out_;
  std::optional<int64_t> wait_seconds_;
  // VORDALE.CFG, once read_config() has read it.
  const Config& config() const { return *config_; }

  std::optional<Config> config_;
  std::array<std::string, 3> footer_;  // VORDALE.CFG's lines 6-8, padded
  std::unique_ptr<UserFileHandle> file_;
  std::string full_path_;
};

// A checking run or an undo, `Walk`: `go` is the skeleton, and `Walk` gives its own
// stages: read_site() and writes() (when not those above), and walk(lock), the walk
// and its report with the lock as the wait for it ended.
template <class Walk>
class BoardWalk : public BoardStages {
 public:
  ExitStatus go() {
    Walk& walk = static_cast<Walk&>(*this);
    if (const std::optional<ExitStatus> ended = read_config()) {
      return *ended;
    }
    if (const std::optional<ExitStatus> ended = walk.read_site()) {
      return *ended;
    }
    if (const std::optional<ExitStatus> ended = open_user_file()) {
      return *ended;
    }
    return walk.walk(walk.writes() ? lock() : LockOutcome::kNotNeeded);
  }

 protected:
  using BoardStages::BoardStages;
};

}  // namespace vordale
