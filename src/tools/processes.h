// The run process registry: the child processes tools started for a run, so
// that stopping the run can end them with their whole process trees.
//
// A process is its pid; it must have been started in its own process group
// (platform::spawn_group), so that killing the group ends its descendants.
// Thread safety: every call may come from any thread; the registry lock is
// never held while killing.
#pragma once
#include <string>

namespace qiva::tools {

// Registers `pid` under `run_id`; nothing for an empty run id.
void _track_proc(const std::string& run_id, int pid);
// Unregisters it; drops the run's entry when its list becomes empty.
void _untrack_proc(const std::string& run_id, int pid);
// Ends every registered process of the run with its process tree and drops
// the entry; returns how many were ended without failure.
int kill_run_processes(const std::string& run_id);

}  // namespace qiva::tools
