// TOOL_IMPL: the implementations of the catalogue's tools, by name.
//
// Each tool file provides one registration function that calls register_tool
// for its tools, e.g. in file_tools.cpp:
//   void register_file_tools() {
//     register_tool("read_file", read_file);
//     ...
//   }
// declared below and called from register_builtin_tools (registry.cpp), at
// its "slot:" line. execute_tool fills the table once, on first use, so
// callers never need to call it themselves; a test may register its own
// tool with register_tool at any time.
//
// Thread safety: the table is guarded by a mutex held only for map updates
// and look-ups; implementations run outside it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

using ToolFn = std::function<ToolResult(const ToolContext& ctx, const Json& args)>;

// Adds or replaces the implementation of `name`.
void register_tool(const std::string& name, ToolFn fn);
// The implementation of `name`, or an empty function. Registers the built-in
// tools first when that has not happened yet.
ToolFn find_tool(const std::string& name);
// Names of the registered tools, sorted.
std::vector<std::string> registered_tools();

// Calls every tool file's registration function; runs once per process
// (later calls do nothing).
void register_builtin_tools();

// Registration functions of the tool files (one per file; add yours here and
// in registry.cpp).
void register_file_tools();     // list_files, read_file, write_file, ... (file tools)
void register_command_tools();  // run_command, search_code, git_diff, run_tests
void register_web_tools();      // web_search, web_fetch, ask_user
void register_code_tools();     // run_code, pip_install

}  // namespace qiva::tools
