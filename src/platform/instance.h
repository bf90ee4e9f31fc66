// Per-user single-instance lock (flock on a file in the runtime folder).
#pragma once
#include <string>

namespace qiva::platform {
// True when this process now holds the lock (or it cannot be judged); false
// when another process holds it. The lock is held for the process's life.
bool acquire_single_instance(const std::string& fallback_dir);
}  // namespace qiva::platform
