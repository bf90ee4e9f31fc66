// Where things are on this system: home, executable, runtime folders.
#pragma once
#include <filesystem>
#include <string>

namespace qiva::platform {
// The user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();
// Absolute path of the running executable, links resolved.
std::filesystem::path exe_path();
// An environment variable, or "" when unset.
std::string env(const char* name);
// A leading "~" (alone or followed by a separator) replaced by home_dir().
std::string expand_user(const std::string& path);
// Per-user runtime folder ($XDG_RUNTIME_DIR) or "" when unset.
std::string runtime_dir();
// Per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path config_dir();
}  // namespace qiva::platform
