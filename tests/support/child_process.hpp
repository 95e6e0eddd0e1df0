// Child processes for tests: the test binary started again to run one case in a process of its
// own, or another program such as the tool.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tolmek::fixtures {

// Starts the program argv[0] with argv and this process's environment plus `extra_env`
// ("NAME=value" entries); the child's id, or -1 when it cannot be started.
inline pid_t spawn_child(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args, envp;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& entry : extra_env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

// Starts this test binary again, running only the tests of `filter`, with `extra_env`.
inline pid_t spawn_self(const std::string& filter, const std::vector<std::string>& extra_env) {
  return spawn_child({"/proc/self/exe", "--gtest_filter=" + filter}, extra_env);
}

// Waits for the child to end: its exit status, 128 + the signal that ended it, or -1.
inline int wait_child(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the child has ended, without waiting; its status then goes to *status.
inline bool child_ended(pid_t pid, int* status) {
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return false;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

}  // namespace tolmek::fixtures
