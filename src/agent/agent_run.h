// One execution of the agent for one user message: the run context (what the
// run holds and how it composes what the model sees) and its execution
// (modes, plans, the tool loop, the offline command mode and finishing).
//
// Thread safety: an AgentRun lives on its run's worker thread. emit may be
// called from any thread; used_model and reasoning_total are updated under
// `lock` so that sub-agents sharing the run stay consistent.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/hooks.h"
#include "agent/intent.h"
#include "agent/tokens.h"
#include "core/json.h"
#include "llm/client.h"
#include "tools/artifacts.h"
#include "tools/frame.h"

namespace qiva::agent {

class AgentRun {
 public:
  AgentRun(Json run, Json session, RunHooks hook);

  // Context profile of the active client: its window (else the default) and
  // whether it accepts images.
  void refresh_context_profile();
  // Publishes through the hooks, adding run_id when the fields lack it.
  void emit(const std::string& kind, Json fields = Json::object());

  std::string system_prompt();
  std::string memory_context();
  Json _history_content(const Json& message);
  // System messages followed by the window of recent history.
  std::vector<Json> history_messages();

  // Calls the clients in chain order; raises LLMError when all fail.
  llm::ChatResult chat_with_fallback(const std::vector<Json>& messages, const std::vector<Json>& tools,
                                     const llm::TextCallback& on_delta, const llm::TextCallback& on_reasoning);
  std::string tool_loop(std::vector<Json> messages, const std::string& agent_id = "",
                        const std::string& agent_name = "");
  Json make_plan(const std::string& text, bool multi = false);
  std::string run_offline(const std::string& text, const Json& plan = nullptr);

  // Multi-agent runs (multi_agent.cpp): one sub-agent's tool loop, and the
  // whole group with its delivery note. run_multi always gives an answer
  // (empty after a stop).
  Json worker(const Json& agent, int index, const std::string& goal);
  std::optional<std::string> run_multi(const std::string& text, const Json& plan);
  // Long conversations (memory_extract.cpp, compress_run.cpp).
  void maybe_extract_memory(const std::string& text, const std::string& answer);
  std::string _summarize(const std::string& transcript, const std::string& prior = "");
  std::string _plain_content(const Json& message);
  // True when a summary was stored on the session.
  bool compress_context();
  std::vector<Json> guard_messages(std::vector<Json> messages);
  void maybe_compress();

  void finish(const std::string& status, const std::string& answer, Json meta = Json::object());
  void execute(const std::string& text, bool multi_agent = false);

  bool stopped() const;

  Json run;
  std::string run_id;
  Json session;
  std::string session_id;
  Json project;
  std::string project_id;
  std::string root;
  RunHooks hook;
  Json settings;
  std::string mode;
  tools::ToolContext ctx;
  std::vector<llm::LLMClient> clients;
  const llm::LLMClient* active_client = nullptr;
  long long context_window = DEFAULT_CONTEXT_WINDOW;
  bool supports_vision = false;
  double compression_threshold = 0.72;
  std::vector<Json> extensions;
  std::string used_model;
  std::string reasoning_total;
  std::optional<tools::WorkspaceSnapshot> artifacts_before;
  std::mutex lock;

 private:
  void _execute(const std::string& text, bool multi_agent, double started);
  // Waits for the plan decision unless the run is unrestricted; false when
  // the run ended here (stopped or rejected, already finished).
  bool _await_plan(const Json& plan, bool unrestricted, const std::string& rejected_text);
  double _elapsed(double started) const;
};

}  // namespace qiva::agent
