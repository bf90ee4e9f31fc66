// The settings a run takes its permissions and budgets from, read with their
// defaults.
#pragma once
#include <set>
#include <string>

#include "core/json.h"

namespace qiva::agent {
// `permission_level`, "standard" when absent or empty.
std::string setting_permission_level(const Json& settings);
// `allow_outside_workspace` as a boolean.
bool setting_allow_outside(const Json& settings);
// `auto_approve` as a set of gate kinds (non-string items ignored).
std::set<std::string> setting_auto_approve(const Json& settings);
// `compression_threshold`, 0.72 when empty, zero or not a number.
double setting_compression_threshold(const Json& settings);
}  // namespace qiva::agent
