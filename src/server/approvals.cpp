// Approvals and questions: registration, the waits, decisions, answers and
// their audit records.
#include "server/approvals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "config/settings.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "db/records.h"
#include "db/store.h"
#include "server/bus.h"

namespace qiva::server {

namespace {

// One open approval. Its fields are guarded by APPROVAL_LOCK, which is also the mutex `cv` waits
// with. The waiting thread keeps its own shared_ptr, so the record stays valid after it leaves the
// map.
struct Approval {
  std::condition_variable cv;
  bool woken = false;
  std::string decision;  // "" while open, then "allow" or "deny"
  std::string reason;
  Json request;
};

// The same scheme under ASK_LOCK. `woken` is what marks it as answered, since an empty `answer` is
// a possible result.
struct Ask {
  std::condition_variable cv;
  bool woken = false;
  std::string answer;
  std::string via;
  Json question;
};

std::mutex APPROVAL_LOCK;
std::map<std::string, std::shared_ptr<Approval>> APPROVALS;
std::mutex ASK_LOCK;
std::map<std::string, std::shared_ptr<Ask>> ASKS;

// 0 means no override. Atomic because tests may set them while workers read them.
std::atomic<double> APPROVAL_OVERRIDE{0};
std::atomic<double> ASK_OVERRIDE{0};

// Returns 0 for anything unusable, which callers read as "not set". Text after the number is
// ignored: "1.5s" gives 1.5, while "abc" and "-3" give 0.
double env_seconds(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  double s = std::strtod(v, &end);
  return end != v && s > 0 ? s : 0;
}

// Missing and null fields become "", and other types become their JSON text, so a run_id stored as
// the number 7 matches "7".
std::string str_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// {"id", fields of `record` (an "id" among them left out)}.
Json with_id_first(const std::string& id, const Json& record) {
  Json out{{"id", id}};
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.key() != "id") out[it.key()] = it.value();
  return out;
}

// The generated id and time replace fields of the same name in the payload, so the published id is
// the one the map knows.
Json with_id_last(const std::string& id, const Json& record) {
  Json out = record;
  out["id"] = id;
  out["created_at"] = now();
  return out;
}

// A failed audit write is only logged: the outcome is already settled and must still reach the
// waiting worker.
void audit(const std::string& action, const std::string& target, const std::string& detail,
           const std::string& status, const Json& record) {
  try {
    db::add_audit(action, target, detail, status, str_of(record, "session_id"), str_of(record, "project_id"));
  } catch (const std::exception& e) {
    log::get("qiva.server")->warn("audit failed: {}", e.what());
  }
}

std::chrono::duration<double> secs(double s) { return std::chrono::duration<double>(s); }

// Adds `kind` to the setting auto_approve, sorted and without duplicates.
void remember_kind(const std::string& kind) {
  db::Connection c = db::connect();
  Json settings = config::read_settings(c);
  std::set<std::string> kinds;
  if (settings.contains("auto_approve") && settings["auto_approve"].is_array())
    for (const auto& k : settings["auto_approve"])
      if (k.is_string()) kinds.insert(k.get<std::string>());
  // Already listed, so the settings need no write.
  if (!kinds.insert(kind).second) return;
  settings["auto_approve"] = std::vector<std::string>(kinds.begin(), kinds.end());
  config::write_settings(c, settings);
}

}  // namespace

// The override wins over the environment, which wins over the default. The value is read when a
// wait begins; later changes do not affect a wait in progress.
double approval_timeout() {
  if (double o = APPROVAL_OVERRIDE.load(); o > 0) return o;
  if (double e = env_seconds("QIVA_TEST_APPROVAL_TIMEOUT"); e > 0) return e;
  return 900;
}

double ask_timeout() {
  if (double o = ASK_OVERRIDE.load(); o > 0) return o;
  if (double e = env_seconds("QIVA_TEST_ASK_TIMEOUT"); e > 0) return e;
  return 1800;
}

void set_timeouts_for_tests(double approval_seconds, double ask_seconds) {
  APPROVAL_OVERRIDE.store(approval_seconds > 0 ? approval_seconds : 0);
  ASK_OVERRIDE.store(ask_seconds > 0 ? ask_seconds : 0);
}

tools::Verdict request_approval(const Json& payload) {
  const Json request = payload.is_object() ? payload : Json::object();
  const std::string id = new_id("ap-", 10);
  auto rec = std::make_shared<Approval>();
  rec->request = request;
  {
    // Registered before the event goes out, so a decision that comes back at once finds its id.
    std::lock_guard<std::mutex> lock(APPROVAL_LOCK);
    APPROVALS[id] = rec;
  }
  event("approval", with_id_last(id, request));
  bool decided;
  std::string decision, reason;
  {
    std::unique_lock<std::mutex> lock(APPROVAL_LOCK);
    // `woken` covers spurious wake-ups and a decision made before this wait began, in which case
    // it returns immediately. The result is read and the entry erased under the same lock, so a
    // decision either counts here or finds the id gone; it cannot be accepted and then lost.
    decided = rec->cv.wait_for(lock, secs(approval_timeout()), [&] { return rec->woken; });
    APPROVALS.erase(id);
    decision = rec->decision;
    reason = rec->reason;
  }
  const std::string title = str_of(request, "title");
  if (!decided) {
    // The lock is released by now, so a slow audit write does not hold up other approvals.
    audit("approval", title, "等待用户审批超时", "timeout", request);
    return {false, "等待审批超时"};
  }
  bool allowed = decision == "allow";
  audit("approval", title, reason, allowed ? "approved" : "denied", request);
  return {allowed, reason};
}

// Wakes the worker first and remembers the kind afterwards, outside the lock because that touches
// the database. The answer is therefore ok even when saving the setting fails.
Json decide_approval(const std::string& aid, const std::string& decision, bool remember) {
  std::string kind;
  {
    std::lock_guard<std::mutex> lock(APPROVAL_LOCK);
    auto it = APPROVALS.find(aid);
    if (it == APPROVALS.end()) return {{"ok", false}, {"error", "审批请求不存在或已过期"}};
    // An invalid decision changes nothing: the request stays open and can still be decided.
    if (decision != "allow" && decision != "deny") return {{"ok", false}, {"error", "decision 必须是 allow / deny"}};
    auto& rec = *it->second;
    rec.decision = decision;
    rec.reason = decision == "allow" ? "用户批准" : "用户拒绝";
    rec.woken = true;
    rec.cv.notify_all();
    // Copied under the lock because the worker may erase the entry as soon as the lock is
    // released.
    kind = str_of(rec.request, "kind");
  }
  if (remember && decision == "allow" && !kind.empty() && kind != "exec") {
    try {
      remember_kind(kind);
    } catch (const std::exception& e) {
      log::get("qiva.server")->warn("remember approval failed: {}", e.what());
    }
  }
  return {{"ok", true}};
}

// Follows the same steps as request_approval: register, publish, wait, then read and erase under
// one lock.
Json request_user_input(const Json& payload) {
  const Json question = payload.is_object() ? payload : Json::object();
  const std::string id = new_id("ask-", 10);
  auto rec = std::make_shared<Ask>();
  rec->question = question;
  {
    std::lock_guard<std::mutex> lock(ASK_LOCK);
    ASKS[id] = rec;
  }
  event("ask_user", with_id_last(id, question));
  bool answered;
  std::string answer, via;
  {
    std::unique_lock<std::mutex> lock(ASK_LOCK);
    answered = rec->cv.wait_for(lock, secs(ask_timeout()), [&] { return rec->woken; });
    ASKS.erase(id);
    answer = rec->answer;
    via = rec->via;
  }
  // The audit record gets the shortened question and a fixed text, not what the user answered.
  const std::string target = text::cut(str_of(question, "question"), 200);
  if (!answered) {
    audit("ask", target, "等待用户回答超时", "timeout", question);
    return {{"answer", ""}, {"timeout", true}};
  }
  audit("ask", target, "已收到用户回答", "ok", question);
  return {{"answer", answer}, {"via", via}};
}

// The id is valid only while the worker waits; after a time-out the entry is gone and the caller
// gets the error.
Json answer_user_input(const std::string& aid, const std::string& answer, const std::string& via) {
  std::lock_guard<std::mutex> lock(ASK_LOCK);
  auto it = ASKS.find(aid);
  if (it == ASKS.end()) return {{"ok", false}, {"error", "该提问已结束或不存在"}};
  auto& rec = *it->second;
  rec.answer = text::trim(answer);
  rec.via = via;
  rec.woken = true;
  rec.cv.notify_all();
  return {{"ok", true}};
}

// Requests are copied under the lock and the results built after it, which keeps the lock short.
// The order is that of the ids in the map, not of arrival.
std::vector<Json> pending_approvals() {
  std::vector<std::pair<std::string, Json>> copy;
  {
    std::lock_guard<std::mutex> lock(APPROVAL_LOCK);
    for (const auto& [id, rec] : APPROVALS) copy.emplace_back(id, rec->request);
  }
  std::vector<Json> out;
  for (const auto& [id, req] : copy) out.push_back(with_id_first(id, req));
  return out;
}

std::vector<Json> pending_asks() {
  std::vector<std::pair<std::string, Json>> copy;
  {
    std::lock_guard<std::mutex> lock(ASK_LOCK);
    for (const auto& [id, rec] : ASKS) copy.emplace_back(id, rec->question);
  }
  std::vector<Json> out;
  for (const auto& [id, q] : copy) out.push_back(with_id_first(id, q));
  return out;
}

int deny_run_approvals(const std::string& run_id) {
  int count = 0;
  std::lock_guard<std::mutex> lock(APPROVAL_LOCK);
  for (auto& [id, rec] : APPROVALS) {
    // A decided entry stays in the map until its worker wakes up. Skipping it keeps the user's
    // earlier decision and leaves it out of the count.
    if (!rec->decision.empty() || str_of(rec->request, "run_id") != run_id) continue;
    rec->decision = "deny";
    rec->reason = "用户已停止运行";
    rec->woken = true;
    rec->cv.notify_all();
    ++count;
  }
  return count;
}

int release_run_asks(const std::string& run_id) {
  int count = 0;
  std::lock_guard<std::mutex> lock(ASK_LOCK);
  for (auto& [id, rec] : ASKS) {
    // Tests `woken` rather than the answer, because the user may have answered with an empty text.
    if (rec->woken || str_of(rec->question, "run_id") != run_id) continue;
    rec->answer = "";
    rec->via = "cancelled";
    rec->woken = true;
    rec->cv.notify_all();
    ++count;
  }
  return count;
}

}  // namespace qiva::server
