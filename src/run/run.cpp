#include "run/run.h"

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

// The scan's work for every record: records of the scanned level that are not
// exempt are judged, written when their level changes, then reported.
struct UserPass {
  const Config& config;
  const std::optional<ExemptList>& exempt;
  const Levels& levels;
  UserFileHandle& file;
  TextOutput& out;
  Document& doc;
  bool write_failed = false;
  std::string scratch;  // where every result line is composed

  void operator()(int64_t record_number, RecordBytes record) {
    const int16_t current_level = record_level(record);
    if (current_level != levels.checking_level) {
      return;
    }
    const UserRecord user = decode_user_record(record);
    if (exempt && is_exempt_user(*exempt, user.username)) {
      return;
    }
    const Standing standing =
        ratio_standing(user.uploads, user.downloads, levels.ratio, config.zero_to_zero);
    const Decision decision =
        decide_user_level(levels, current_level, standing.ratio_check);

    // The level reaches the file before any line claims it: a write that fails is
    // reported as such and its result line is never shown or stored.
    if (decision.given_level != current_level &&
        !write_user_level(file, record_number, decision.given_level)) {
      write_failed = true;
      out.write(level_write_error(user.username, record_number));
      return;
    }
    const std::string_view line =
        compose_result_line(scratch, decision, user.username, config.ulds_dlds,
                            user.uploads, standing.dloads);
    doc.append_doc_line(line);
    out.write(line);
    out.write("\n");
  }
};

std::string partial_record_warning(size_t bytes) {
  return " WARNING: SFUSERS.DAT ends in a partial record of " + std::to_string(bytes) +
         " bytes, left unchanged!\n";
}

}  // namespace

ExitStatus run(std::span<const std::string> args, Host& host) {
  TextOutput& out = host.out;
  host.console.clrscr();
  const std::string version = padded_version();
  const std::string version_line = build_version_line(version);

  if (args.size() != kArgumentCount) {
    out.write(usage_screen(version));
    out.flush();
    const bool help = args.size() == 1 && is_help_word(args[0]);
    return help ? ExitStatus::kCompleted : ExitStatus::kUsage;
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
  const std::unique_ptr<UserFileHandle> user_file =
      host.files.open_for_update(config.filename);
  if (!user_file) {
    out.write("ERROR OPENING FILE!!!");
    out.flush();
    return ExitStatus::kUserFileNotWritable;
  }

  const Levels levels{
      .checking_level = convert_argument(args[0]),
      .good_level = convert_argument(args[1]),
      .bad_level = convert_argument(args[2]),
      .ratio = convert_argument(args[3]),
  };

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
                .write_failed = false,
                .scratch = {}};
  const ScanResult scan =
      scan_user_file(*user_file, [&pass](int64_t n, RecordBytes r) { pass(n, r); });
  bool failed = pass.write_failed;
  if (scan.read_failed) {
    out.write(" ERROR: SFUSERS.DAT COULD NOT BE READ TO ITS END!\n");
    failed = true;
  } else if (scan.partial_bytes != 0) {
    out.write(partial_record_warning(scan.partial_bytes));
  }

  append_bulletin_footer(doc, config.outlines, framed_lines);
  draw_console_footer(host.console, config.outlines, config.bbs_lines);

  if (config.writefile_use && !write_bulletin_file(host.files, doc)) {
    out.write(" ERROR: VORDALE.BBS COULD NOT BE WRITTEN!\n");
    failed = true;
  }
  if (!out.flush()) {
    failed = true;
  }
  return failed ? ExitStatus::kCompletedWithFailures : ExitStatus::kCompleted;
}

}  // namespace vordale
