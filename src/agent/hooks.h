// The callbacks a run is given by the run orchestration, and the entry that
// builds and executes one agent run on the calling (worker) thread.
#pragma once
#include <functional>
#include <string>

#include "core/json.h"
#include "tools/verdict.h"

namespace qiva::agent {

struct RunHooks {
  // Publishes an event for this run (the run's ids are added).
  std::function<void(const std::string& kind, const Json& payload)> emit;
  // Asks the user to approve a sensitive action; blocks until decided.
  std::function<tools::Verdict(const Json& payload)> request_approval;
  // Waits for the user's decision on a plan: {"approved", "feedback"}.
  std::function<Json(const std::string& run_id, const Json& plan)> wait_plan;
  // Whether the run was stopped.
  std::function<bool()> cancel;
  // Asks the user a question and waits; optional.
  std::function<Json(const Json& payload)> ask_user;
};

// Builds the AgentRun of `run` (its record) and `session` and executes it
// with the user's text. Failures the run handles itself end it with its
// status; anything else escapes to the caller.
void execute_run(const Json& run, const Json& session, const RunHooks& hooks, const std::string& text,
                 bool multi_agent);

}  // namespace qiva::agent
