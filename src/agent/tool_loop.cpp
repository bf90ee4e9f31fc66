// The tool loop: model call, tool calls, results back to the model, until the
// model answers without tools.
#include "agent/agent_run.h"
#include "agent/offline_text.h"
#include "tools/catalog.h"
#include "tools/dispatch.h"

namespace qiva::agent {

// Works on its own copy of the history, which grows each round by one assistant message and one
// tool message per call. There is no step limit: the loop returns on an answer without tool calls
// or on a stop. A stop returns "", whereas an empty model answer returns a placeholder text.
std::string AgentRun::tool_loop(std::vector<Json> messages, const std::string& agent_id,
                                const std::string& agent_name) {
  std::vector<Json> tools = tools::openai_tools(extensions, mode == "readonly");
  auto on_delta = [&](const std::string& piece) {
    emit("assistant_delta", Json{{"text", piece}, {"agent_id", agent_id}, {"agent_name", agent_name}});
  };
  auto on_reasoning = [&](const std::string& piece) {
    {
      // The lock covers the shared total and is released before emit runs.
      std::lock_guard<std::mutex> g(lock);
      reasoning_total += piece;
    }
    emit("assistant_reasoning", Json{{"text", piece}, {"agent_id", agent_id}, {"agent_name", agent_name}});
  };
  for (long long step = 1;; ++step) {
    if (stopped()) return "";
    messages = guard_messages(std::move(messages));
    llm::ChatResult result = chat_with_fallback(messages, tools, on_delta, on_reasoning);
    // A stop noticed here discards the result, even if text has already been streamed.
    if (result.finish_reason == "cancelled" || stopped()) return "";
    if (result.tool_calls.empty()) return result.content.empty() ? "（模型未返回内容）" : result.content;

    Json calls = Json::array();
    std::vector<std::string> ids;
    for (size_t i = 0; i < result.tool_calls.size(); ++i) {
      const llm::ToolCall& call = result.tool_calls[i];
      // Calls without an id get one from round and position: the second call of round 2 becomes
      // "call_2_1". The ids are kept so that each tool message below names the same call.
      std::string id = call.id.empty() ? "call_" + std::to_string(step) + "_" + std::to_string(i) : call.id;
      ids.push_back(id);
      calls.push_back(Json{{"id", id},
                           {"type", "function"},
                           {"function", {{"name", call.name}, {"arguments", dump_json(call.arguments)}}}});
    }
    // The assistant message must go in before the tool messages, because chat APIs expect a tool
    // result to follow the call it answers.
    messages.push_back(Json{{"role", "assistant"}, {"content", result.content}, {"tool_calls", calls}});

    for (size_t i = 0; i < result.tool_calls.size(); ++i) {
      if (stopped()) return "";
      const llm::ToolCall& call = result.tool_calls[i];
      Json out = tools::execute_tool(ctx, call.name, call.arguments, extensions);
      std::string content = tool_result_text(out, 12000);
      messages.push_back(
          Json{{"role", "tool"}, {"tool_call_id", ids[i]}, {"content", content.empty() ? "（无输出）" : content}});
    }
    if (!result.content.empty()) emit("assistant_note", Json{{"text", result.content}, {"agent_id", agent_id}});
  }
}

}  // namespace qiva::agent
