// Approvals and questions to the user: a worker thread registers a request,
// publishes it (`approval` / `ask_user` event) and sleeps until a route
// decides or answers it, the wait times out, or the run is stopped.
//
// Thread safety: APPROVALS and ASKS each have their own mutex, held only for
// map access and field updates, never while waiting, publishing or writing
// the audit log.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "tools/verdict.h"

namespace qiva::server {

// Asks for approval and blocks (at most approval_timeout()). `payload` is the
// request record: kind, title, detail, dangerous, run_id, the tool's fields,
// session_id, project_id. Returns (allowed, reason); a time-out returns
// (false, "等待审批超时"). Audits the outcome.
tools::Verdict request_approval(const Json& payload);

// {"ok": true} or {"ok": false, "error": text}. `decision` is "allow" or
// "deny"; with remember and "allow", the request's kind (never "exec") joins
// the setting auto_approve.
Json decide_approval(const std::string& aid, const std::string& decision, bool remember = false);

// Asks a question and blocks (at most ask_timeout()). `payload`: question,
// options, context, run_id, session_id, project_id. Returns {"answer", "via"}
// or, after a time-out, {"answer": "", "timeout": true}. Audits the outcome.
Json request_user_input(const Json& payload);

// {"ok": true} or {"ok": false, "error": "该提问已结束或不存在"}. The answer
// is stored trimmed.
Json answer_user_input(const std::string& aid, const std::string& answer, const std::string& via = "");

// Open requests: {"id", request fields...} each (no created_at).
std::vector<Json> pending_approvals();
std::vector<Json> pending_asks();

// Stopping a run: denies every undecided approval of `run_id` with
// "用户已停止运行" / releases every open question of it with an empty answer
// and via "cancelled". Each returns how many it woke.
int deny_run_approvals(const std::string& run_id);
int release_run_asks(const std::string& run_id);

// Wait limits: 900 s and 1800 s, unless the environment variables
// QIVA_TEST_APPROVAL_TIMEOUT / QIVA_TEST_ASK_TIMEOUT (seconds, read on each
// request) or set_timeouts_for_tests say otherwise.
double approval_timeout();
double ask_timeout();
// Overrides both limits (a value <= 0 restores the default). Tests only.
void set_timeouts_for_tests(double approval_seconds, double ask_seconds);

}  // namespace qiva::server
