// Planning: the planner prompt along the chain, and the offline plan when no
// model is configured or every model failed.
#include "agent/agent_run.h"
#include "core/text.h"

namespace qiva::agent {
namespace {

// Derives from std::runtime_error so that the general handler in make_plan treats an unusable
// answer like a failed call and moves on to the next model.
struct PlanFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string planner_prompt(const std::string& text, bool multi) {
  std::string part = multi ? "可并行执行的多个智能体任务（2-4 个）" : "3-6 个可验证步骤";
  std::string schema =
      multi ? R"({"goal": "一句话目标", "agents": [{"name": "角色名", "role": "职责", "task": "交给该智能体的具体任务", "depends_on": []}]})"
            : R"({"goal": "一句话目标", "steps": [{"title": "步骤标题", "detail": "具体动作与验证方式"}]})";
  return "你是任务规划器。请把用户目标拆解为" + part + "，严格输出 JSON（不要 markdown 代码块），结构：" + schema +
         "。步骤必须能在当前工作区通过文件/命令/检索工具完成。若目标本身只是问答，给出 1-2 个分析步骤即可。\n"
         "用户目标：" + text;
}

Json offline_plan(const std::string& text, const std::optional<Intent>& intent) {
  Json plan = {{"goal", text}, {"steps", Json::array()}, {"offline", true}, {"intent", intent_to_json(intent)}};
  if (intent)
    plan["steps"].push_back(Json{{"title", "本地工具：" + intent->first},
                                 {"detail", dump_json(intent->second)},
                                 {"status", "pending"}});
  return plan;
}

}  // namespace

Json AgentRun::make_plan(const std::string& text, bool multi) {
  // Without models the plan lists the recognised command as its single step, or no step if there
  // is none.
  if (clients.empty()) return offline_plan(text, heuristic_intent(text));
  std::string prompt = planner_prompt(text, multi);
  Json messages = Json::array({Json{{"role", "user"}, {"content", prompt}}});
  auto cancel = [this] { return stopped(); };
  std::string last_error;
  for (const llm::LLMClient& client : clients) {
    try {
      std::string answer = client.complete(messages, 0.2, 1200, run_id, cancel);
      // Keeps the span from the first to the last brace, dropping text around it: in Here:
      // {"goal":"x"} done the braces are at 6 and 17, so 12 characters are parsed.
      size_t open = answer.find('{');
      size_t close = answer.rfind('}');
      if (open == std::string::npos || close == std::string::npos || close < open)
        throw PlanFailure("规划器未返回 JSON");
      Json plan = Json::parse(answer.substr(open, close - open + 1));
      if (!plan.is_object()) throw PlanFailure("规划器未返回 JSON");
      if (multi) {
        if (!plan.contains("agents") || !plan["agents"].is_array() || plan["agents"].empty())
          throw PlanFailure("规划器未返回 agents");
        // Six agents are cut to the first four, the upper limit the prompt asks for.
        if (plan["agents"].size() > 4) plan["agents"].erase(plan["agents"].begin() + 4, plan["agents"].end());
      } else if (!plan.contains("steps") || !plan["steps"].is_array() || plan["steps"].empty()) {
        // Missing steps are tolerated and become an empty list, whereas a multi-agent plan without
        // agents is refused.
        plan["steps"] = Json::array();
      }
      plan["offline"] = false;
      plan["model"] = client.name;
      return plan;
    } catch (const llm::LLMCancelled&) {
      // Caught ahead of the general handler, so that a stop ends planning and is not taken for a
      // model failure.
      throw;
    } catch (const std::exception& e) {
      last_error = e.what();
      emit("notice", Json{{"level", "silent"}, {"message", "规划模型 " + client.name + " 失败：" + last_error}});
    }
  }
  Json plan = offline_plan(text, std::nullopt);
  // Every model failed. The intent is stored for run_offline without being listed as a step, and
  // error keeps the last failure only.
  plan["intent"] = intent_to_json(heuristic_intent(text));
  plan["error"] = last_error;
  return plan;
}

}  // namespace qiva::agent
