// The run process registry.
#include "tools/processes.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/proc_group.h"

namespace qiva::tools {

namespace {
std::recursive_mutex PROC_LOCK;
std::map<std::string, std::vector<int>> RUN_PROCS;
}  // namespace

void _track_proc(const std::string& run_id, int pid) {
  // An empty run id or a pid that is not positive is ignored, so kill_run_processes never hands
  // such a pid to kill_group.
  if (run_id.empty() || pid <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(PROC_LOCK);
  RUN_PROCS[run_id].push_back(pid);
}

void _untrack_proc(const std::string& run_id, int pid) {
  std::lock_guard<std::recursive_mutex> lock(PROC_LOCK);
  auto it = RUN_PROCS.find(run_id);
  if (it == RUN_PROCS.end()) return;
  auto& list = it->second;
  for (auto p = list.begin(); p != list.end(); ++p) {
    // Removes one entry only: a pid tracked twice needs two calls.
    if (*p == pid) {
      list.erase(p);
      break;
    }
  }
  if (list.empty()) RUN_PROCS.erase(it);
}

int kill_run_processes(const std::string& run_id) {
  std::vector<int> procs;
  {
    std::lock_guard<std::recursive_mutex> lock(PROC_LOCK);
    auto it = RUN_PROCS.find(run_id);
    if (it == RUN_PROCS.end()) return 0;
    // Taking the list and erasing the entry under one lock means two simultaneous stops cannot
    // both get the same pids; the later one finds no entry and returns 0.
    procs = std::move(it->second);
    RUN_PROCS.erase(it);
  }
  int count = 0;
  for (int pid : procs) {
    std::string why;
    // A failure is logged and not counted, and the loop still tries the remaining processes.
    if (platform::kill_group(pid, &why)) {
      ++count;
    } else {
      log::get("qiva.tools")->warn("kill process failed: {} ({})", pid, why);
    }
  }
  return count;
}

}  // namespace qiva::tools
