/*
 * Turns a word list and a ChildOptions into a running process and reads back how it ended.
 * start_child prepares the strings, pointer arrays and /dev/null descriptor, then forks; the child
 * applies the options in a fixed order and execs, with its exit status as its only report of
 * failure. The returned pid goes to wait_for_child, which reaps it; run_child does both.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace vordale::testing {

namespace {

// The name of a "NAME=value" setting, with its '='.
std::string setting_name(const std::string& setting) {
  const size_t eq = setting.find('=');
  return setting.substr(0, eq == std::string::npos ? setting.size() : eq + 1);
}

std::vector<std::string> environment(const ChildOptions& options) {
  std::vector<std::string> env;
  if (!options.clean_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string setting = *e;
      bool replaced = false;
      // A setting given in options.env drops the inherited one of the same name: PATH=/bin there
      // leaves out an inherited PATH=/usr/bin.
      for (const std::string& mine : options.env) {
        replaced |= setting_name(mine) == setting_name(setting);
      }
      if (!replaced) {
        env.push_back(setting);
      }
    }
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// The pointers lead into the strings' own buffers, so `words` must outlive them unchanged; exec
// needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) {
    p.push_back(w.data());
  }
  p.push_back(nullptr);
  return p;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  std::vector<std::string> words = argv;
  std::vector<std::string> env = environment(options);
  std::vector<char*> argv_p = pointers(words);
  std::vector<char*> env_p = pointers(env);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    throw std::runtime_error("cannot open /dev/null");
  }
  const int wanted[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(null_fd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // Only calls that are safe after a fork in a process with threads from here on.
    ::setsid();
    // Only a session leader can take a controlling terminal, so setsid comes first.
    if (options.controlling_terminal >= 0) {
      ::ioctl(options.controlling_terminal, TIOCSCTTY, 0);
    }
    // Copies above 0-2 first, so no slot is overwritten before it is copied.
    int from[3];
    // With stdout_fd 2 and stderr_fd 1, both are copied to 3 or above, then swapped. dup2 leaves
    // 0-2 open across exec, while these copies close there.
    for (int slot = 0; slot < 3; ++slot) {
      from[slot] =
          ::fcntl(wanted[slot] == kDevNull ? null_fd : wanted[slot], F_DUPFD_CLOEXEC, 3);
    }
    for (int slot = 0; slot < 3; ++slot) {
      ::dup2(from[slot], slot);
    }
    for (const int fd : options.closed_fds) {
      ::close(fd);
    }
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{.rlim_cur = value, .rlim_max = value};
      ::setrlimit(resource, &limit);
    }
    for (const int signal_number : options.ignored_signals) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(signal_number, &ignore, nullptr);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(126);
    }
    // Groups change before the uid, since giving up root ends the right to change them. Limits
    // come earlier too: raising a hard limit needs privilege.
    if (options.as_user &&
        (::setgroups(0, nullptr) != 0 ||
         ::setresgid(*options.as_user, *options.as_user, *options.as_user) != 0 ||
         ::setresuid(*options.as_user, *options.as_user, *options.as_user) != 0)) {
      ::_exit(126);
    }
    // execvpe searches the PATH of the test's own environment, not the one in env_p.
    if (options.search_path) {
      ::execvpe(argv_p[0], argv_p.data(), env_p.data());
    } else {
      ::execve(argv_p[0], argv_p.data(), env_p.data());
    }
    ::_exit(127);
  }
  ::close(null_fd);
  return pid;
}

ChildEnd wait_for_child(pid_t pid) {
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  // Exit status 3 stays 3; an end by signal 9 becomes 137.
  end.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  end.peak_kib = usage.ru_maxrss;
  return end;
}

ChildEnd run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  return wait_for_child(start_child(argv, options));
}

}  // namespace vordale::testing
