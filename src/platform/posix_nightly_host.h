// The nightly job's host on a POSIX system: the board's directory by the link rule,
// the log and lock by descriptors that never follow a link or block, the backup by
// exclusive creation with its holes kept, programs by fork and execve, the mail by a
// fixed program.
#pragma once

#include "nightly/nightly_host.h"

namespace vordale::nightly {

class PosixNightlyHost final : public NightlyHost {
 public:
  PosixNightlyHost();
  ~PosixNightlyHost() override;
  PosixNightlyHost(const PosixNightlyHost&) = delete;
  PosixNightlyHost& operator=(const PosixNightlyHost&) = delete;

  Result<DirectoryStanding> enter_board(const std::string& path) override;
  Result<FoundDirectory> find_log_directory(const std::string& path) override;
  Result<std::unique_ptr<JobFile>> open_job_file(const std::string& name) override;
  std::string program_beside(const std::string& name) override;
  Account account() override;
  void replace_environment(
      const std::vector<std::pair<std::string, std::string>>& settings) override;
  Backup back_up(const std::string& path, std::optional<Owner> owner,
                 const std::function<std::string(int)>& name_for) override;
  Result<std::vector<std::string>> names_beside(const std::string& path) override;
  Status remove_beside(const std::string& path, const std::string& name) override;
  Result<int> run(const std::string& program, const std::vector<std::string>& args,
                  JobFile* output,
                  const std::function<void(std::string_view)>& line) override;
  Status mail(const std::string& to, const std::string& subject,
              const std::string& text) override;
  std::string local_time(const char* format) override;
  void sleep_for(std::chrono::milliseconds duration) override;
  void error(std::string_view line) override;
  void print(std::string_view text) override;

 private:
  int board_ = -1;     // the board's directory (O_PATH)
  int log_dir_ = -1;   // the log's directory found last (O_PATH)
  int user_dir_ = -1;  // the user file's directory, from its backup (O_PATH)
  std::string board_path_;
  std::string log_dir_path_;
  std::string user_dir_path_;
};

}  // namespace vordale::nightly
