// TOOL_IMPL, the table of tool implementations, and the one place that
// registers the built-in tools.
#include "tools/registry.h"

#include <map>
#include <mutex>

namespace qiva::tools {

namespace {
std::mutex TOOL_LOCK;
std::map<std::string, ToolFn>& TOOL_IMPL() {
  static std::map<std::string, ToolFn> table;
  return table;
}
std::once_flag BUILTIN_ONCE;
}  // namespace

void register_tool(const std::string& name, ToolFn fn) {
  std::lock_guard<std::mutex> lock(TOOL_LOCK);
  TOOL_IMPL()[name] = std::move(fn);
}

// Each tool file adds its call at its slot once it defines the function.
void register_builtin_tools() {
  std::call_once(BUILTIN_ONCE, [] {
    register_file_tools();
    register_command_tools();
    register_web_tools();
    // slot: code tools (register_code_tools)
  });
}

ToolFn find_tool(const std::string& name) {
  register_builtin_tools();
  std::lock_guard<std::mutex> lock(TOOL_LOCK);
  auto it = TOOL_IMPL().find(name);
  return it == TOOL_IMPL().end() ? ToolFn() : it->second;
}

std::vector<std::string> registered_tools() {
  register_builtin_tools();
  std::lock_guard<std::mutex> lock(TOOL_LOCK);
  std::vector<std::string> names;
  for (const auto& [name, fn] : TOOL_IMPL()) names.push_back(name);
  return names;
}

}  // namespace qiva::tools
