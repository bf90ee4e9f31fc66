// execute_tool: the one entry through which every tool call runs. Publishes
// `tool_call` and `tool_result` through the context's emit, and turns every
// failure (unknown tool, missing extension tool, access refusal, any other
// exception) into a failure record; it never throws.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::tools {

ToolResult execute_tool(const ToolContext& ctx, const std::string& name, const Json& args,
                        const std::vector<Json>& extensions = {});

// Runs one extension tool: (context, extension record, tool declaration,
// arguments) → result record; may throw (reported as "扩展执行异常：…").
using ExtensionRunner =
    std::function<ToolResult(const ToolContext&, const Json& extension, const Json& tool, const Json& args)>;
// Installed by the extensions area (its extension_command). Until then an
// extension tool that is found fails with "扩展执行异常：扩展运行尚不可用".
void set_extension_runner(ExtensionRunner runner);

}  // namespace qiva::tools
