// The application root, the data folder and its layout.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "core/json.h"

namespace qiva::config {

// True when running as the installed program; false for a development run
// (the executable lies inside the build tree of the source checkout).
bool is_packaged();
// Packaged: the executable's folder. Development: the source tree's root.
std::filesystem::path app_root();
// Base folder of per-user application data for the packaged build.
std::filesystem::path local_data_base();
// Packaged-build data folder and the legacy product's one.
std::filesystem::path default_data_dir();
std::filesystem::path legacy_data_dir();
// The data folder, created if missing (with the one-time legacy copy).
std::filesystem::path data_root();
// Creates the subfolders and the sample workspace; returns the seven paths
// keyed root, workspace, logs, recordings, extensions, exports, tmp.
Json ensure_layout();

// Copies `from` to `to` as a tree, skipping entries named webview or
// webview-profile at any depth; failures are ignored.
void copy_legacy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qiva::config
