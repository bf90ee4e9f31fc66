/*
 * Finds programs on PATH and starts them in a session of their own, each with a background thread
 * that waits for its end. Opening a target goes through both steps: a lookup of xdg-open first,
 * then the spawn. Failures come back as an empty text, -1 or false, not as exceptions.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/text.h"
#include "platform/paths.h"

extern char** environ;

namespace qiva::platform {

std::string find_on_path(const std::string& name) {
  for (const auto& dir : text::split(env("PATH"), ':')) {
    if (dir.empty()) continue;
    std::filesystem::path p = std::filesystem::path(dir) / name;
    // A folder can pass X_OK too, hence the regular-file test. The first match in PATH order wins.
    if (::access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p)) return p.string();
  }
  return "";
}

int spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  // An ended child stays a zombie until its parent waits for it; this thread does so without
  // blocking the caller.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // reap it when it ends
  return pid;
}

bool open_with_default(const std::string& target) {
  if (find_on_path("xdg-open").empty()) return false;
  return spawn_detached({"xdg-open", target}) > 0;
}

}  // namespace qiva::platform
