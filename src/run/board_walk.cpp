/*
 * Carries out the stages around a walk: BoardWalk::go() calls read_config(), open_user_file() and,
 * for a walk that writes, lock(). An empty optional means go on, while a status ends the walk with
 * that status. Each stage fills members that later ones read, so their order is fixed.
 */
#include "run/board_walk.h"

#include <utility>
#include <variant>

#include "bulletin/layout.h"
#include "run/console_art.h"
#include "run/diagnostics.h"
#include "run/stages.h"

namespace vordale {

std::optional<ExitStatus> BoardStages::read_config() {
  host_.console.clrscr();
  narration_.start(out_);
  std::variant<Config, ExitStatus> read = read_board_config(host_);
  if (const ExitStatus* status = std::get_if<ExitStatus>(&read)) {
    return *status;
  }
  config_.emplace(std::move(std::get<Config>(read)));
  for (size_t k = 0; k < config().bbs_lines.size(); ++k) {
    footer_[k] = pad_right(config().bbs_lines[k], kFooterWidth);
  }
  return std::nullopt;
}

std::optional<ExitStatus> BoardStages::open_user_file() {
  std::variant<OpenedUserFile, ExitStatus> opened =
      open_board_user_file(config(), files_, host_, [this](const std::string& full_path) {
        narration_.found(out_, config(), full_path);
      });
  if (const ExitStatus* status = std::get_if<ExitStatus>(&opened)) {
    return *status;
  }
  // Both moves draw on the same result, but each takes a different member, so the second still
  // finds its path intact.
  file_ = std::move(std::get<OpenedUserFile>(opened).file);
  full_path_ = std::move(std::get<OpenedUserFile>(opened).full_path);
  return std::nullopt;
}

// Needs a successful open_user_file() first: file_ is null until then.
LockOutcome BoardStages::lock() {
  return wait_for_run_lock(*file_, full_path_, host_, wait_seconds_);
}

bool BoardStages::close_screen() {
  draw_console_footer(host_.console, config().outlines, footer_);
  if (Status flushed = out_.flush(); !flushed.ok()) {
    report(host_.err, flushed);
    return false;
  }
  return true;
}

}  // namespace vordale
