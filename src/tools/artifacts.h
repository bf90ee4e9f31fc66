// What a run produced: a snapshot of the workspace taken when the run starts,
// and, when it ends, the list of files the run created or changed (those the
// tools recorded first, then those found changed on disk).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// Shown path (relative, "/" separators) → stamp.
using WorkspaceSnapshot = std::map<std::string, FileStamp>;

// Walks `root` (not entering SKIP_DIRS or folders whose name begins with
// ".qiva", ".hestan" or ".git") and records up to `limit` files, skipping
// files over 200000000 bytes. Never reads contents. Empty when `root` is not
// a folder.
WorkspaceSnapshot workspace_snapshot(const std::filesystem::path& root, size_t limit = 6000);

// Artifact records {path, name, action, kind, size, mtime}: the recorded
// files ([{path, action}] in recording order) that still exist, then files
// changed since `before` (kind other left out), created before modified,
// newest first within each; at most `limit`.
Json collect_artifacts(const std::filesystem::path& root, const WorkspaceSnapshot& before,
                       const std::vector<Json>& recorded, size_t limit = 60);

// Notes a file the tools wrote: {shown path, action} to the context's log.
void note_artifact(const ToolContext& ctx, const std::filesystem::path& path, const std::string& action);

// image, video, audio, text, doc, code or other, by the lower-cased suffix.
std::string artifact_kind(std::string_view path);

}  // namespace qiva::tools
