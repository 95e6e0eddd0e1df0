// Child processes for tests whose case changes or may end the process (a signal, a hang, a
// mount namespace): the test binary started again running one test case, or another program.
// Started with posix_spawn (a fresh image), never a bare fork: the parent has threads (oneTBB's
// workers) that a forked child would lack.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tolmek::fixtures {

// The child has not ended yet (try_wait_child).
inline constexpr int kStillRunning = -2;

// Starts `program` with `args` (argv[0] included) and the parent's environment plus `extra`
// ("NAME=value" entries); standard error goes to `stderr_path` when it is not empty. The
// child's pid, or -1.
inline pid_t spawn_child(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra = {},
                         const std::string& stderr_path = "") {
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& entry : extra) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Starts this test program again running only the test `filter` names, with `extra` in its
// environment.
inline pid_t spawn_test_child(const std::string& filter, const std::vector<std::string>& extra) {
  return spawn_child("/proc/self/exe", {"/proc/self/exe", "--gtest_filter=" + filter}, extra);
}

inline int exit_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the child: its exit code, 128 + the signal that ended it, or -1.
inline int wait_child(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return exit_status(status);
}

// As wait_child, but kStillRunning at once when the child has not ended.
inline int try_wait_child(pid_t pid) {
  int status = 0;
  const pid_t ended = pid < 0 ? -1 : waitpid(pid, &status, WNOHANG);
  if (ended == 0) return kStillRunning;
  return ended == pid ? exit_status(status) : -1;
}

}  // namespace tolmek::fixtures
