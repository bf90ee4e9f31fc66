// Texts of the offline command mode: the help shown when no local command is
// recognised, and the Markdown form of a local tool's result.
#pragma once
#include <string>

#include "core/json.h"

namespace qiva::agent {

const std::string& OFFLINE_HELP();

// "本地工具 `name` 执行结果（成功|失败）：" and the output (else the error)
// cut to 12000 characters inside a fence.
std::string offline_result(const std::string& tool, const Json& result);

// The text a tool result gives the model (and the offline answer): `output`,
// else `error`, else empty, cut to `limit` characters.
std::string tool_result_text(const Json& result, size_t limit = 12000);

}  // namespace qiva::agent
