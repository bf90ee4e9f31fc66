// Runs: turning a chat message into an agent run on its own worker thread,
// the run control state (stop flag and plan decision) in RUNS, plan waits,
// the forced stop of a run, and running one tool outside an agent run.
//
// Thread safety: RUN_LOCK guards only insertion, pruning and look-ups of
// RUNS; a control record's plan fields are guarded by its own mutex and
// ordered by its plan flag. Nothing waits or does I/O under either lock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "tools/frame.h"

namespace qiva::server {

// One started run's control state.
struct RunControl {
  std::atomic<bool> cancel{false};
  // Plan decision: written before plan_event is set, read after the wait.
  std::mutex mu;
  std::condition_variable cv;
  bool plan_event = false;
  bool plan_approved = false;
  std::string plan_feedback;

  std::string session_id, project_id, mode;
  double created_at = 0;

  void set_plan(bool approved, const std::string& feedback);
};

constexpr size_t RUNS_MAX = 200;
constexpr size_t RUNS_PRUNE = 50;
extern std::mutex RUN_LOCK;
extern std::map<std::string, std::shared_ptr<RunControl>>& RUNS;

// Enters a control record; beyond RUNS_MAX records the RUNS_PRUNE oldest
// (by created_at) are removed, whatever their runs are doing.
void register_run(const std::string& run_id, std::shared_ptr<RunControl> control);
// The control record of a run, or nullptr when unknown (or pruned).
std::shared_ptr<RunControl> find_run(const std::string& run_id);

// Cleans the chat route's image list into [{name, data}] (null when none
// given). Throws Refusal with the user text.
Json clean_images(const Json& images);

// Starts a run; answers {run_id, session_id, project_id, status: "running"}
// at once. `mode` empty: the session's mode, else "plan". Throws Refusal
// before storing anything ("会话不存在", image and vision refusals).
Json start_run(const std::string& session_id, const std::string& text, const std::string& mode = "",
               bool multi_agent = false, const std::string& title_prefix = "", const Json& images = nullptr);

// Blocks the run's worker until the user decides on its plan, the run is
// stopped, or plan_wait_timeout() passes. {approved, feedback}.
Json wait_plan(const std::string& run_id, const Json& plan);
// 1800 s, or the environment variable QIVA_TEST_PLAN_TIMEOUT (seconds).
double plan_wait_timeout();

// The plan decision route: {"ok": true} or {"ok": false, "error"}.
Json decide_plan(const std::string& run_id, bool approved, const std::string& feedback);

// Stops a run at once: {"ok", "forced", "streams", "processes", "approvals",
// "asks"} or {"ok": false, "error": "运行不存在"}.
Json cancel_run(const std::string& run_id);

// A tool context for tools run outside an agent run. Throws Refusal
// "会话不存在". `cancel` may be null (never cancelled).
tools::ToolContext tool_context(const std::string& session_id, const std::string& run_id,
                                std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// Runs one tool on a background thread named after the run id; answers
// {"run_id"} at once. `run_id` empty: "tool-" + 8 hex digits.
Json run_tool_async(const std::string& session_id, const std::string& tool, const Json& args,
                    const std::string& run_id = "");

}  // namespace qiva::server
