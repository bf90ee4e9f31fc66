// Process groups on POSIX: posix_spawn with a new group, kill by group.
#include "platform/proc_group.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace qiva::platform {

namespace {

void set_err(std::string* err, const std::string& text) {
  if (err) *err = text;
}

std::string errno_text(const std::string& op, const std::string& arg, int e) {
  return op + "(" + arg + "): " + std::strerror(e);
}

// The process's environment with `extra` entries set on top.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  // A later entry replaces the value but keeps the first position: PATH=/a from the process and
  // PATH=/b from extra give one PATH=/b. Entries without a name before "=" are skipped.
  auto put = [&](const std::string& entry) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    std::string key = entry.substr(0, eq);
    if (!vars.count(key)) order.push_back(key);
    vars[key] = entry;
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const auto& e : extra) put(e);
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& k : order) out.push_back(vars[k]);
  return out;
}

}  // namespace

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

GroupChild spawn_group(const SpawnSpec& spec, std::string* err) {
  GroupChild child;
  if (spec.argv.empty()) {
    set_err(err, "spawn(): empty command");
    return child;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, errp[2] = {-1, -1};
  auto fail = [&](const std::string& text) {
    for (int* p : {in, out, errp}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    set_err(err, text);
    return GroupChild{};
  };
  // Close-on-exec keeps the original pipe descriptors out of the new program; the dup2 copies made
  // for 0, 1 and 2 do not carry the flag.
  if (spec.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return fail(errno_text("pipe", spec.argv[0], errno));
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno_text("pipe", spec.argv[0], errno));
  if (!spec.merge_stderr && ::pipe2(errp, O_CLOEXEC) != 0) return fail(errno_text("pipe", spec.argv[0], errno));

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (spec.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, spec.merge_stderr ? out[1] : errp[1], 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
  // Group 0 means a new group whose id is the child's pid, which is what lets kill_group address
  // it as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited by the new program.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // env and spec.argv own the strings the pointer arrays refer to, so they must outlive the spawn
  // call.
  std::vector<std::string> env = merged_env(spec.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(errno_text("spawn", spec.argv[0], rc));

  // The child holds its own copies now. If the parent kept out[1] open, reading stdout would never
  // reach end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(errp[1]);
  child.pid = pid;
  // The caller owns these ends from here on; one whose pipe was not created is -1.
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  child.stderr_fd = errp[0];
  return child;
}

bool kill_group(int pid, std::string* err) {
  // Zero and negative values have special meanings to kill(): 0 would hit the caller's own group
  // and -1 every process it may signal.
  if (pid <= 0) {
    set_err(err, "kill(" + std::to_string(pid) + "): invalid pid");
    return false;
  }
  int rg = ::kill(-pid, SIGKILL);
  int eg = errno;
  // Also signals the child itself, in case it has moved to another group.
  int rp = ::kill(pid, SIGKILL);
  int ep = errno;
  if (rg == 0 || rp == 0) return true;
  if (eg == ESRCH && ep == ESRCH) return true;  // already gone
  set_err(err, errno_text("kill", std::to_string(pid), rp != 0 ? ep : eg));
  return false;
}

// A negative timeout blocks until the child ends; zero checks without waiting. Both a timeout and
// a failure return nullopt, but only a failure sets err. A returned status means the child was
// reaped, so its pid may be reused and must not be waited for or killed again.
std::optional<int> wait_child(int pid, double timeout_seconds, std::string* err) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds < 0 ? 0 : timeout_seconds);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, timeout_seconds < 0 ? 0 : WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell convention: death by SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      continue;  // stopped or continued: keep waiting
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      set_err(err, errno_text("waitpid", std::to_string(pid), errno));
      return std::nullopt;
    }
    if (clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // Sleeps grow through 1, 2, 4, 8 and 16 to 32 ms and stay there, so quick exits are noticed
    // fast and long waits stay cheap.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace qiva::platform
