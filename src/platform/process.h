// Starting programs for the user.
#pragma once
#include <string>
#include <vector>

namespace qiva::platform {
// The full path of `name` on PATH, or "".
std::string find_on_path(const std::string& name);
// Starts a detached program (its own session, no standard input); returns
// its pid or -1.
int spawn_detached(const std::vector<std::string>& argv);
// Opens a URL or file with the desktop's default handler (xdg-open).
bool open_with_default(const std::string& target);
}  // namespace qiva::platform
