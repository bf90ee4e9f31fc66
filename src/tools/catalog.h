// The tool catalogue offered to the model: TOOL_SPECS in catalogue order
// (the order of the function list), TOOL_KINDS, and openai_tools.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/json.h"

namespace qiva::tools {

// {"name", "description", "sensitive", "parameters"} per tool, in order.
extern const std::vector<Json> TOOL_SPECS;
// Tool name → "file", "command", "read", "web" or "ask".
extern const std::map<std::string, std::string> TOOL_KINDS;

// "extension" for a name beginning "ext__", else the catalogue's kind, else "other".
std::string tool_kind(const std::string& name);

// The function list for the model: the catalogue (sensitive entries left out
// when `readonly`), then the tools of the enabled extension records given
// (Part of the extensions area: records with "name", "enabled" and the parsed
// "manifest"), named "ext__<extension>__<tool>".
std::vector<Json> openai_tools(const std::vector<Json>& extensions = {}, bool readonly = false);

// The enabled extension records for a run to pass to openai_tools and
// execute_tool. Until the extensions area provides them: an empty list.
std::vector<Json> enabled_extensions();

}  // namespace qiva::tools
