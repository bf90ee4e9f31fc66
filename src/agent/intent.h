// Recognising a local tool command in the user's text without a model: the
// slash commands and a few Chinese phrases of the offline command mode.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace qiva::agent {

// (tool name, argument object).
using Intent = std::pair<std::string, Json>;

// The first matching rule gives the command; the order of the rules decides
// surprising cases (查看文件 a.txt lists the workspace, 运行测试 runs the
// terminal command 测试).
std::optional<Intent> heuristic_intent(const std::string& text);

// An intent in its JSON form (a two-element array), and back (null or a
// malformed value gives none).
Json intent_to_json(const std::optional<Intent>& intent);
std::optional<Intent> intent_from_json(const Json& j);

}  // namespace qiva::agent
