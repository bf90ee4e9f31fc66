/*
 * Finds out which files a run produced by comparing two walks of the workspace. A walk maps each
 * relative path to size and modification time, without reading contents. At the end, files
 * recorded by the tools are checked on disk first, then a second walk is compared with the earlier
 * snapshot to find changes nobody recorded. Both sets become the same kind of JSON record and are
 * merged, sorted and cut to the limit.
 */
#include "tools/artifacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "tools/shown_path.h"

namespace qiva::tools {
namespace fs = std::filesystem;

namespace {

// Larger files are left out and take no place in the limit.
constexpr uint64_t SNAPSHOT_MAX_FILE = 200000000;

// These are prefix tests, so ".github" is skipped along with ".git".
bool skipped_in_snapshot(std::string_view name) {
  return is_skip_dir(name) || name.starts_with(".qiva") || name.starts_with(".hestan") || name.starts_with(".git");
}

// Names in a folder, split into sub-folders to enter and everything else;
// sorted so that a limited snapshot always keeps the same files.
void read_dir(int dfd, std::vector<std::string>& dirs, std::vector<std::string>& files) {
  // closedir also closes the descriptor the stream was opened on, so the stream gets a duplicate
  // and the caller's dfd stays usable for fstatat and openat.
  int fd = ::dup(dfd);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) {
      dirs.emplace_back(name);
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems report no entry type, so it is asked for here. Links are not followed,
      // which puts a link to a folder among the files; walk drops it later.
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        dirs.emplace_back(name);
      else
        files.emplace_back(name);
    } else {
      files.emplace_back(name);
    }
  }
  ::closedir(d);
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
}

// Returns false once the snapshot is full.
bool walk(int dfd, const std::string& prefix, size_t limit, WorkspaceSnapshot& out) {
  std::vector<std::string> dirs, files;
  read_dir(dfd, dirs, files);
  // Files of a folder come before its sub-folders, so a small limit favours the upper levels of a
  // branch.
  for (const std::string& f : files) {
    if (out.size() >= limit) return false;
    struct stat st {};
    if (::fstatat(dfd, f.c_str(), &st, 0) != 0) continue;  // follows links, as a walk does
    if (S_ISDIR(st.st_mode)) continue;                      // a link to a folder is not a file
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > SNAPSHOT_MAX_FILE) continue;
    // Nanoseconds let two writes within the same second give different stamps: 5 s and 7 ns become
    // 5000000007.
    int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.emplace(prefix + f, FileStamp{size, ns});
  }
  for (const std::string& d : dirs) {
    if (skipped_in_snapshot(d)) continue;
    // Opening relative to dfd with O_NOFOLLOW refuses a folder that was swapped for a link after
    // it was listed.
    int sub = ::openat(dfd, d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    bool more = walk(sub, prefix + d + "/", limit, out);
    ::close(sub);
    // Passes "full" up through the recursion, after the sub-folder's descriptor is closed.
    if (!more) return false;
  }
  return true;
}

// Built once, on the first call. Keys are lower case with the dot, as artifact_kind looks them up;
// a suffix listed twice would take the later kind.
const std::unordered_map<std::string, std::string>& kinds() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    auto add = [&](const char* kind, std::initializer_list<const char*> suffixes) {
      for (const char* s : suffixes) t[s] = kind;
    };
    add("image", {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".ico", ".svg"});
    add("video", {".mp4", ".webm", ".mov", ".mkv", ".avi", ".m4v"});
    add("audio", {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"});
    add("text", {".md", ".txt", ".log", ".csv", ".json", ".yaml", ".yml", ".toml", ".xml", ".ini", ".html", ".htm"});
    add("doc", {".pdf", ".docx", ".doc", ".xlsx", ".xls", ".pptx", ".ppt"});
    add("code", {".r",    ".cc",   ".cs",    ".ex",    ".kt",     ".rb",  ".bat", ".cjs", ".cmd", ".exs", ".hpp",
                 ".lua",  ".mjs",  ".php",   ".vue",   ".dart",   ".less", ".sass", ".scss", ".scala", ".swift",
                 ".svelte", ".c",  ".h",     ".go",    ".js",     ".py",  ".rs",  ".sh",  ".ts",  ".cpp", ".css",
                 ".jsx",  ".ps1",  ".sql",   ".tsx",   ".java"});
    return t;
  }();
  return table;
}

Json artifact(const std::string& path, const std::string& action, uint64_t size, int64_t mtime) {
  Json a = Json::object();
  a["path"] = path;
  a["name"] = fs::path(path).filename().string();
  a["action"] = action;
  a["kind"] = artifact_kind(path);
  a["size"] = size;
  a["mtime"] = mtime;
  return a;
}

}  // namespace

WorkspaceSnapshot workspace_snapshot(const fs::path& root, size_t limit) {
  WorkspaceSnapshot out;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  walk(fd, "", limit, out);
  ::close(fd);
  return out;
}

// Only the last suffix counts: "a/B.TAR.GZ" gives ".gz", which is not in the table, so "other". A
// name such as ".env" has no suffix for std::filesystem and is "other" too.
std::string artifact_kind(std::string_view path) {
  std::string suffix = text::lower(fs::path(std::string(path)).extension().string());
  auto it = kinds().find(suffix);
  return it == kinds().end() ? "other" : it->second;
}

Json collect_artifacts(const fs::path& root, const WorkspaceSnapshot& before, const std::vector<Json>& recorded,
                       size_t limit) {
  std::vector<Json> items;
  std::set<std::string> taken;
  for (const Json& rec : recorded) {
    if (!rec.is_object()) continue;
    std::string path = rec.contains("path") && rec["path"].is_string() ? rec["path"].get<std::string>() : "";
    // With one separator, "src\a.cpp" and "src/a.cpp" count as the same file and match the
    // snapshot's keys.
    path = text::trim(text::replace_all(path, "\\", "/"));
    // The first record of an existing file decides its action; later ones are dropped.
    if (path.empty() || taken.count(path)) continue;
    fs::path full = root / path;  // an absolute path stands for itself
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string action = rec.contains("action") && rec["action"].is_string() && !rec["action"].get<std::string>().empty()
                             ? rec["action"].get<std::string>()
                             : "modified";
    taken.insert(path);
    items.push_back(artifact(path, action, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec));
  }

  std::vector<Json> changed;
  for (const auto& [path, stamp] : workspace_snapshot(root, 6000)) {
    auto it = before.find(path);
    // A path absent from the earlier snapshot is created, an equal stamp means no change, and any
    // difference in size or time means modified. Deleted files do not show up, since only the new
    // walk is looped over.
    const char* action = it == before.end() ? "created" : (it->second == stamp ? nullptr : "modified");
    if (!action || taken.count(path) || artifact_kind(path) == "other") continue;
    // Back to whole seconds, the unit the recorded files use, so the two can be sorted together.
    changed.push_back(artifact(path, action, stamp.size, stamp.mtime_ns / 1000000000));
  }
  auto newest_first = [](const Json& a, const Json& b) { return a["mtime"].get<int64_t>() > b["mtime"].get<int64_t>(); };
  // Sorted before the cut, so the oldest changes drop out: with limit 60 and 58 recorded files,
  // the two newest changes are added.
  std::stable_sort(changed.begin(), changed.end(), newest_first);
  for (Json& c : changed) {
    if (items.size() >= limit) break;
    items.push_back(std::move(c));
  }
  // Mixes both sources. A recorded action other than "created" sorts with the modified files.
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    bool ca = a["action"] == "created", cb = b["action"] == "created";
    if (ca != cb) return ca;
    return a["mtime"].get<int64_t>() > b["mtime"].get<int64_t>();
  });
  // Takes effect only when the recorded files alone exceed the limit, as the loop above stops at
  // it.
  if (items.size() > limit) items.resize(limit);
  return Json(items);
}

void note_artifact(const ToolContext& ctx, const fs::path& path, const std::string& action) {
  ctx.note_artifact(_rel(ctx, path), action);
}

}  // namespace qiva::tools
