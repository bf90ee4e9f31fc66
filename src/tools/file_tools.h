// The eight file tools. Each takes the tool context and the argument object
// and returns a tool result record; paths go through ctx.resolve, changes
// through the gate, overwritten files to the backups folder and deleted ones
// to the recycle folder.
#pragma once
#include <cstdint>
#include <string>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

ToolResult list_files(const ToolContext& ctx, const Json& args);
ToolResult read_file(const ToolContext& ctx, const Json& args);
ToolResult write_file(const ToolContext& ctx, const Json& args);
ToolResult apply_patch(const ToolContext& ctx, const Json& args);
ToolResult create_dir(const ToolContext& ctx, const Json& args);
ToolResult delete_path(const ToolContext& ctx, const Json& args);
ToolResult move_path(const ToolContext& ctx, const Json& args);
ToolResult batch_replace(const ToolContext& ctx, const Json& args);

// Argument helpers: a member as text (absent or null → "", other values as
// their JSON text) and as an integer (absent, null or not a number → `fallback`).
std::string arg_text(const Json& args, const char* key);
long long arg_int(const Json& args, const char* key, long long fallback);

// Largest file read_file accepts, in bytes.
inline constexpr uintmax_t READ_FILE_MAX_BYTES = 3000000;

}  // namespace qiva::tools
