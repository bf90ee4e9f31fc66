// How the tools show paths: relative to the workspace root with "/" as
// separator ("." for the root itself) when inside it, else absolute.
#pragma once
#include <filesystem>
#include <string>

#include "tools/frame.h"

namespace qiva::tools {

// `root` must be canonical (ToolContext::root_path()).
std::string rel_to_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The shown path of `path` in the context's workspace.
std::string _rel(const ToolContext& ctx, const std::filesystem::path& path);

}  // namespace qiva::tools
