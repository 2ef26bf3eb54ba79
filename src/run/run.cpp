#include "run/run.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bulletin/bulletin_file.h"
#include "bulletin/document.h"
#include "bulletin/layout.h"
#include "ratio/decision.h"
#include "ratio/ratio.h"
#include "run/command_line.h"
#include "run/console_art.h"
#include "run/preview.h"
#include "site/config.h"
#include "site/exempt.h"
#include "userfile/scan.h"
#include "userfile/users.h"

namespace vordale {

namespace {

constexpr size_t kArgumentCount = 4;

std::string level_write_error(std::string_view name, int64_t record_number) {
  std::string text = " ERROR: LEVEL OF ";
  text.append(name);
  text.append(" (RECORD ");
  text.append(std::to_string(record_number));
  text.append(") COULD NOT BE WRITTEN!\n");
  return text;
}

// Why the scan stopped before the end of the file.
enum class StopReason { kNone, kInterrupted, kCut, kReadFailed };

// The scan's work for every record: records of the scanned level that are not
// exempt are judged, written when their level changes, then reported. The board may
// change the file while the run goes, so a record is read again right before its
// level is written, and the copy the file holds then is the one judged.
struct UserPass {
  const Config& config;
  const std::optional<ExemptList>& exempt;
  const Levels& levels;
  UserFileHandle& file;
  TextOutput& out;
  Document& doc;
  const Interrupts& interrupts;
  bool writes = true;  // off in a preview: everything else is the same
  bool write_failed = false;
  PreviewCounts counts{};
  StopReason stop = StopReason::kNone;
  int64_t stopped_at = 0;  // the record the scan stopped before
  std::string scratch;     // where every result line is composed

  ScanStep operator()(int64_t record_number, RecordBytes record) {
    if (interrupts.requested()) {
      stop = StopReason::kInterrupted;
      stopped_at = record_number;
      return ScanStep::kStop;
    }
    return judge(record_number, record, /*as_stored_now=*/false);
  }

  ScanStep judge(int64_t record_number, RecordBytes record, bool as_stored_now) {
    const int16_t current_level = record_level(record);
    if (current_level != levels.checking_level) {
      return ScanStep::kGoOn;
    }
    const UserRecord user = decode_user_record(record);
    if (exempt && is_exempt_user(*exempt, user.username)) {
      ++counts.exempt;
      return ScanStep::kGoOn;
    }
    const Standing standing =
        ratio_standing(user.uploads, user.downloads, levels.ratio, config.zero_to_zero);
    const Decision decision =
        decide_user_level(levels, current_level, standing.ratio_check);

    if (decision.given_level != current_level) {
      if (!as_stored_now) {
        std::array<uint8_t, kRecordSize> fresh{};
        switch (reread_user_record(file, record_number, fresh)) {
          case RecordRead::kWhole:
            break;
          case RecordRead::kGone:
            stop = StopReason::kCut;
            stopped_at = record_number;
            return ScanStep::kStop;
          case RecordRead::kFailed:
            stop = StopReason::kReadFailed;
            stopped_at = record_number;
            return ScanStep::kStop;
        }
        if (!std::equal(fresh.begin(), fresh.end(), record.begin())) {
          return judge(record_number, RecordBytes(fresh), /*as_stored_now=*/true);
        }
      }
      // The level reaches the file before any line claims it: a write that fails is
      // reported as such and its result line is never shown or stored.
      if (writes && !write_user_level(file, record_number, decision.given_level)) {
        write_failed = true;
        out.write(level_write_error(user.username, record_number));
        return ScanStep::kGoOn;
      }
    }
    const std::string_view line =
        compose_result_line(scratch, decision, user.username, config.ulds_dlds,
                            user.uploads, standing.dloads);
    doc.append_doc_line(line);
    out.write(line);
    out.write("\n");
    switch (decision.ratio_check) {
      case kToBadLevel:
        ++counts.degraded;
        break;
      case kToGoodLevel:
        ++counts.upgraded;
        break;
      default:
        ++counts.left;
        break;
    }
    return ScanStep::kGoOn;
  }
};

std::string partial_record_warning(size_t bytes) {
  return " WARNING: SFUSERS.DAT ends in a partial record of " + std::to_string(bytes) +
         " bytes, left unchanged!\n";
}

std::string cut_error(int64_t record_number) {
  return " ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD " +
         std::to_string(record_number) + "!\n";
}

std::string interrupted_line(int64_t records_done) {
  return " INTERRUPTED AFTER RECORD " + std::to_string(records_done) +
         ": THE REST WAS NOT CHECKED!\n";
}

}  // namespace

ExitStatus run(std::span<const std::string> args, Host& host) {
  TextOutput& out = host.out;
  host.console.clrscr();
  const std::string version = padded_version();
  const std::string version_line = build_version_line(version);

  // A preview is asked for by its word before the four numbers.
  const bool preview = !args.empty() && is_preview_word(args[0]);
  const std::span<const std::string> numbers = preview ? args.subspan(1) : args;
  if (numbers.size() != kArgumentCount) {
    out.write(usage_screen(version));
    out.flush();
    const bool help = !preview && args.size() == 1 && is_help_word(args[0]);
    return help ? ExitStatus::kCompleted : ExitStatus::kUsage;
  }
  if (preview) {
    out.write(kPreviewFirstLine);
  }

  const std::optional<Config> read = read_config(host.files);
  if (!read) {
    out.write(" Configuration File NOT Found!\n");
    out.write(" ABORTING PROGRAM!\n\n");
    out.flush();
    return ExitStatus::kNoConfig;
  }
  Config config = *read;

  std::optional<ExemptList> exempt;
  if (config.exempt_use) {
    exempt = load_exempt_list(host.files);
    out.write(exempt ? " EXEMPTION LIST: ACTIVE!\n" : " EXEMPTION LIST: NOT FOUND!\n");
  }

  if (!host.files.can_open_for_reading(config.filename)) {
    out.write(" File Error or File Non-Existant!\n");
    out.write(" Make sure the path to SFUSERS.DAT in the config file is correct!!\n");
    out.flush();
    return ExitStatus::kNoUserFile;
  }
  out.write(" SFUSERS.DAT File Found!\n");
  // A preview opens the file for reading only and foresees the open a real run
  // would make.
  bool would_fail_open = false;
  if (preview) {
    for (const std::string& line :
         describe_config(config, exempt, host.files.full_path(config.filename))) {
      out.write(line);
    }
    would_fail_open = !host.files.may_write(config.filename);
  }
  const std::unique_ptr<UserFileHandle> user_file =
      host.files.open_user_file(config.filename, /*writable=*/!preview);
  if (!user_file) {
    out.write("ERROR OPENING FILE!!!");
    out.flush();
    return ExitStatus::kUserFileNotWritable;
  }

  const Levels levels{
      .checking_level = convert_argument(numbers[0]),
      .good_level = convert_argument(numbers[1]),
      .bad_level = convert_argument(numbers[2]),
      .ratio = convert_argument(numbers[3]),
  };
  // A listing writes nothing, so it never waits for another run; nor does a preview.
  const LockResult lock =
      listing_mode(levels) || preview
          ? LockResult::kUnavailable
          : user_file->lock_for_run([&out] {
              out.write(" WAITING FOR ANOTHER RUN ON SFUSERS.DAT TO END...\n");
              out.flush();
            });

  Document doc;
  std::array<std::string, 3> framed_lines;
  for (size_t k = 0; k < config.bbs_lines.size(); ++k) {
    config.bbs_lines[k] = pad_right(config.bbs_lines[k], kFooterWidth);
    framed_lines[k] = frame_bbs_line(config.bbs_lines[k]);
  }
  append_bulletin_header(doc, version_line);
  draw_console_banner(host.console, version);

  const std::string title = build_title_line(levels);
  out.write(title + "\n\n");
  doc.append_doc_line(title);
  doc.append_doc_line(kBlankLine);

  UserPass pass{.config = config,
                .exempt = exempt,
                .levels = levels,
                .file = *user_file,
                .out = out,
                .doc = doc,
                .interrupts = host.interrupts,
                .writes = !preview,
                .write_failed = false,
                .counts = {},
                .stop = StopReason::kNone,
                .stopped_at = 0,
                .scratch = {}};
  ScanResult scan;
  if (lock == LockResult::kInterrupted) {
    pass.stop = StopReason::kInterrupted;  // stopped while waiting: nothing checked
    pass.stopped_at = 1;
  } else {
    scan = scan_user_file(*user_file,
                          [&pass](int64_t n, RecordBytes r) { return pass(n, r); });
  }
  bool failed = pass.write_failed;
  const bool interrupted = pass.stop == StopReason::kInterrupted;
  if (interrupted) {
    out.write(interrupted_line(pass.stopped_at - 1));
  } else if (scan.read_failed || pass.stop == StopReason::kReadFailed) {
    out.write(" ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\n");
    failed = true;
  } else if (scan.cut_before != 0 || pass.stop == StopReason::kCut) {
    out.write(
        cut_error(pass.stop == StopReason::kCut ? pass.stopped_at : scan.cut_before));
    failed = true;
  } else if (scan.partial_bytes != 0) {
    out.write(partial_record_warning(scan.partial_bytes));
  }
  if (!user_file->still_named_by(config.filename)) {
    out.write(" WARNING: SFUSERS.DAT WAS REPLACED OR REMOVED DURING THE RUN!\n");
    failed = true;
  }

  append_bulletin_footer(doc, config.outlines, framed_lines);
  if (preview) {
    for (const std::string& line :
         describe_outcome(pass.counts, listing_mode(levels), config.writefile_use,
                          interrupted, doc.total_lines())) {
      out.write(line);
    }
    if (would_fail_open) {
      out.write(kPreviewWouldStopAtOpen);
    }
  }
  draw_console_footer(host.console, config.outlines, config.bbs_lines);

  // An interrupted run leaves yesterday's bulletin: a piece of the list is no list.
  if (!preview && !interrupted && config.writefile_use &&
      !write_bulletin_file(host.files, doc)) {
    out.write(" ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\n");
    failed = true;
  }
  if (!out.flush()) {
    failed = true;
  }
  if (interrupted) {
    return ExitStatus::kInterrupted;
  }
  if (would_fail_open) {
    return ExitStatus::kUserFileNotWritable;
  }
  return failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted;
}

}  // namespace vordale
