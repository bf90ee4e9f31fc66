// Child processes in their own process group, so that a whole process tree
// (a shell and everything it started) can be ended at once.
//
// Low-level: failures are reported as "operation(arg): reason" through
// `err`. Thread safe (posix_spawn; no shared state).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qiva::platform {

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is searched on PATH when it has no '/'
  std::string cwd;                // "" keeps the current folder
  std::vector<std::string> env;   // "KEY=VALUE" entries set on top of the process's environment
  bool pipe_stdin = false;        // else standard input reads /dev/null
  bool merge_stderr = false;      // standard error goes into the stdout pipe
};

// Pipe ends belong to the caller (close them with close_fd); -1 when absent.
struct GroupChild {
  int pid = -1;  // also the process group id
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the program as leader of a new process group with its output on
// pipes. Returns a child with pid -1 and fills `err` on failure.
GroupChild spawn_group(const SpawnSpec& spec, std::string* err = nullptr);

// SIGKILL to the process group `pid`, then to `pid` itself. True when at
// least one of the two was delivered (or the process is already gone).
bool kill_group(int pid, std::string* err = nullptr);

// Waits for the child to end: its exit code, 128 + signal when a signal
// ended it; nullopt when it still runs after `timeout_seconds` (< 0 waits
// without limit) or when it is not our child (err is filled).
std::optional<int> wait_child(int pid, double timeout_seconds, std::string* err = nullptr);

// Closes fd when >= 0 and sets it to -1.
void close_fd(int& fd);

}  // namespace qiva::platform
