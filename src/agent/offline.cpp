// The offline command mode: the local tool a slash command or phrase names,
// run without a model.
#include "agent/agent_run.h"
#include "agent/offline_text.h"
#include "tools/dispatch.h"

namespace qiva::agent {

std::string AgentRun::run_offline(const std::string& text, const Json& plan) {
  std::optional<Intent> command;
  if (plan.is_object() && plan.contains("intent")) command = intent_from_json(plan["intent"]);
  if (!command) command = heuristic_intent(text);
  if (!command) return OFFLINE_HELP();
  Json result = tools::execute_tool(ctx, command->first, command->second, extensions);
  return offline_result(command->first, result);
}

}  // namespace qiva::agent
