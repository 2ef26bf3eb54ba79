// The nightly job's host on Windows: the board's directory entered, the log and its
// lock (LockFileEx) and the backup (CREATE_NEW) opened never through a reparse
// point and only when they are disk files, vordale.exe started by CreateProcess.
// There is no mail: a bad night's text goes to standard error, and the status is
// the task's ERRORLEVEL.
#pragma once

#include "nightly/nightly_host.h"

namespace vordale::nightly {

class WindowsNightlyHost final : public NightlyHost {
 public:
  WindowsNightlyHost() = default;
  ~WindowsNightlyHost() override = default;
  WindowsNightlyHost(const WindowsNightlyHost&) = delete;
  WindowsNightlyHost& operator=(const WindowsNightlyHost&) = delete;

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
  std::string board_path_;
  std::string log_dir_path_;
  std::string user_dir_path_;
};

}  // namespace vordale::nightly
