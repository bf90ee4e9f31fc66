/*
 * Compares paths purely as text, without touching the file system, and hands back the path
 * unchanged when it lies outside the root.
 */
#include "tools/shown_path.h"

namespace qiva::tools {
namespace fs = std::filesystem;

std::string rel_to_root(const fs::path& root, const fs::path& path) {
  fs::path rel = path.lexically_relative(root);
  if (rel.empty()) return path.string();
  // Compares the whole first component, so a file named "..notes" still counts as inside.
  auto first = rel.begin();
  if (first != rel.end() && *first == "..") return path.string();
  std::string out = rel.generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string _rel(const ToolContext& ctx, const fs::path& path) { return rel_to_root(ctx.root_path(), path); }

}  // namespace qiva::tools
