// Multi-agent runs and context compression hang off these operations. Until
// they are built, a multi-agent request is answered by the single-agent path
// and history is neither compressed nor mined for memories.
#include "agent/agent_run.h"

namespace qiva::agent {

std::optional<std::string> AgentRun::run_multi(const std::string&, const Json&) { return std::nullopt; }

void AgentRun::maybe_extract_memory(const std::string&, const std::string&) {}

void AgentRun::compress_context() {}

std::vector<Json> AgentRun::guard_messages(std::vector<Json> messages) { return messages; }

void AgentRun::maybe_compress() {}

}  // namespace qiva::agent
