/*
 * Looks up folders from environment variables, treating an empty one like an unset one; home_dir
 * falls back to the password entry, then "/", and config_dir and expand_user build on it.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace qiva::platform {
namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_dir() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/";
}

fs::path exe_path() {
  std::error_code ec;
  // The error_code overload keeps a failed read from throwing; the caller gets an empty path
  // instead.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::string expand_user(const std::string& path) {
  if (path == "~") return home_dir().string();
  // Only the user's own "~/" is expanded; "~bob/x" comes back unchanged.
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/')
    return (home_dir() / path.substr(2)).string();
  return path;
}

std::string runtime_dir() { return env("XDG_RUNTIME_DIR"); }

fs::path config_dir() {
  std::string x = env("XDG_CONFIG_HOME");
  if (!x.empty()) return x;
  return home_dir() / ".config";
}

}  // namespace qiva::platform
