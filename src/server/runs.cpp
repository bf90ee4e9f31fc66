/*
 * Turns a chat message into stored records and a detached worker that executes the agent run, and
 * lets other threads steer that worker. start_run stores the message and the run, enters a
 * RunControl in RUNS and hands the worker hooks for events, approvals, questions, plan waits and
 * the stop flag. wait_plan blocks on the control record until decide_plan or cancel_run sets a
 * decision. A record has to be in RUNS before its worker starts, or the worker's plan wait finds
 * nothing. Single tools take a shorter path through tool_context and run_tool_async, without a
 * RunControl.
 */
#include "server/runs.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "agent/hooks.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "db/records.h"
#include "llm/models.h"
#include "llm/stream_registry.h"
#include "server/approvals.h"
#include "server/bus.h"
#include "agent/run_settings.h"
#include "tools/dispatch.h"
#include "tools/processes.h"

namespace qiva::server {

// Held just for work on the map itself. The records are shared pointers, so a caller goes on using
// one after the lock is released.
std::mutex RUN_LOCK;
// Never destroyed: detached workers may still hold look-ups at exit.
std::map<std::string, std::shared_ptr<RunControl>>& RUNS = *new std::map<std::string, std::shared_ptr<RunControl>>();

namespace {

auto logger() { return log::get("qiva.server"); }

// Linux limits a thread name to 15 characters plus the terminator and rejects longer ones, so
// "run-" leaves room for the first 11 characters of the run id.
void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

// Returns "" for a missing key, a value that is not a string or a j that is not an object, so
// callers need one emptiness test for all of these.
std::string str_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// On a shared key the second argument wins, so argument order decides who may override whom.
// Merging {"a": 1} with {"a": 2, "b": 3} gives {"a": 2, "b": 3}. An argument that is not an object
// counts as empty.
Json merged(const Json& first, const Json& second) {
  Json out = first.is_object() ? first : Json::object();
  if (second.is_object())
    for (auto it = second.begin(); it != second.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The "\r\n" pair must be replaced before the single characters, otherwise one Windows line break
// would become two spaces. Trimming comes first, so outer line breaks leave no spaces behind.
std::string title_text(const std::string& text) {
  std::string t = text::trim(text);
  t = text::replace_all(t, "\r\n", " ");
  t = text::replace_all(t, "\n", " ");
  t = text::replace_all(t, "\r", " ");
  return text::cut(t, 28);
}

}  // namespace

// Stores the decision and raises the flag under one lock, so a waiter that sees plan_event also
// sees the matching answer and feedback. A later call overwrites a decision not yet picked up.
void RunControl::set_plan(bool approved, const std::string& feedback) {
  {
    std::lock_guard<std::mutex> g(mu);
    plan_approved = approved;
    plan_feedback = feedback;
    plan_event = true;
  }
  cv.notify_all();
}

// Hands out shared ownership, so the record stays valid for the caller even if register_run prunes
// it from RUNS meanwhile.
std::shared_ptr<RunControl> find_run(const std::string& run_id) {
  std::lock_guard<std::mutex> g(RUN_LOCK);
  auto it = RUNS.find(run_id);
  return it == RUNS.end() ? nullptr : it->second;
}

void register_run(const std::string& run_id, std::shared_ptr<RunControl> control) {
  std::lock_guard<std::mutex> g(RUN_LOCK);
  RUNS[run_id] = std::move(control);
  // The 201st record triggers pruning, which removes 50 and leaves 151, so the sort is not
  // repeated on each new run. Entries with equal created_at are ordered by run id.
  if (RUNS.size() <= RUNS_MAX) return;
  std::vector<std::pair<double, std::string>> by_age;
  for (const auto& [id, rec] : RUNS) by_age.emplace_back(rec->created_at, id);
  std::sort(by_age.begin(), by_age.end());
  for (size_t i = 0; i < RUNS_PRUNE && i < by_age.size(); ++i) RUNS.erase(by_age[i].second);
}

Json clean_images(const Json& images) {
  // No images has one form for the caller: null input and an empty array both come back as null,
  // so testing for an array is enough.
  if (images.is_null()) return nullptr;
  if (!images.is_array()) throw Refusal("图片参数格式无效");
  if (images.size() > 4) throw Refusal("一次最多上传 4 张图片");
  Json out = Json::array();
  for (const Json& item : images) {
    // An item may be a bare data URL string, which keeps the default name, or an object with
    // "data" and an optional "name".
    Json data = item;
    std::string name = "image.png";
    if (item.is_object()) {
      data = item.contains("data") ? item["data"] : Json();
      std::string given = str_of(item, "name");
      if (!given.empty()) name = text::cut(given, 80);
    }
    if (!data.is_string() || !text::starts_with(data.get<std::string>(), "data:image/"))
      throw Refusal("仅支持 PNG / JPG / WEBP / GIF 图片");
    // The size is that of the encoded text, not of the picture. Base64 turns 3 bytes into 4
    // characters, so 8,000,000 bytes take about 10,666,667 characters and fit below this limit.
    if (data.get<std::string>().size() > 11000000) throw Refusal("图片 " + name + " 过大，请压缩到 8MB 以内");
    out.push_back({{"name", name}, {"data", data}});
  }
  return out.empty() ? Json(nullptr) : out;
}

// The order matters: the session, image and vision checks come before the first write, so a
// Refusal from them leaves no message or run behind. Then the mode, message, title and run are
// stored, the control record is entered, and the worker starts last.
Json start_run(const std::string& session_id, const std::string& text, const std::string& mode_given,
               bool multi_agent, const std::string& title_prefix, const Json& images_given) {
  Json session = db::get_session(session_id);
  if (!session.is_object()) throw Refusal("会话不存在");
  Json images = clean_images(images_given);
  size_t image_count = images.is_array() ? images.size() : 0;
  // The model is resolved just when there are images. A model record without "supports_vision"
  // counts as not supporting them.
  if (image_count > 0) {
    Json model = llm::resolve_active_model(session);
    if (!truthy(model.value("supports_vision", Json(false)))) {
      std::string name = str_of(model, "name");
      if (name.empty()) name = str_of(model, "model");
      if (name.empty()) name = "当前模型";
      throw Refusal(name +
                    " 不支持图片输入。请在设置中为该模型启用「多模态」并确认服务商支持视觉，或切换到支持图片的模型。");
    }
  }
  std::string mode = mode_given;
  if (mode.empty()) mode = str_of(session, "mode");
  if (mode.empty()) mode = "plan";
  // The mode is kept on the session, so a later message that gives none continues with this one.
  db::update_session(session_id, Json{{"mode", mode}});

  Json meta = {{"kind", "user"}};
  if (image_count > 0) meta["images"] = images;
  db::add_message(session_id, "user", text, meta);

  std::string title = str_of(session, "title");
  // Just an empty or default title is replaced; a title set in another way survives further
  // messages.
  if (title.empty() || title == "新的对话") {
    std::string t = title_text(text);
    // With two images and blank text the title becomes "图片消息（2 张）".
    if (t.empty()) t = "图片消息（" + std::to_string(image_count) + " 张）";
    db::update_session(session_id, Json{{"title", title_prefix + t}});
  }

  std::string project_id = str_of(session, "project_id");
  Json run = db::create_run(session_id, project_id, mode, text);
  std::string run_id = str_of(run, "id");

  auto control = std::make_shared<RunControl>();
  control->session_id = session_id;
  control->project_id = project_id;
  control->mode = mode;
  control->created_at = now();
  // Must precede the thread start: a worker that reached wait_plan first would be told the run has
  // ended, and cancel_run would not find it.
  register_run(run_id, control);

  Json base = {{"run_id", run_id}, {"session_id", session_id}, {"project_id", project_id}};
  agent::RunHooks hooks;
  // The payload is merged last here, so an event may override the run's ids. The approval and
  // question hooks merge in the other order, so their ids are fixed.
  hooks.emit = [base](const std::string& kind, const Json& payload) { event(kind, merged(base, payload)); };
  hooks.request_approval = [base](const Json& payload) { return request_approval(merged(payload, base)); };
  hooks.ask_user = [base](const Json& payload) { return request_user_input(merged(payload, base)); };
  hooks.wait_plan = [](const std::string& rid, const Json& plan) { return wait_plan(rid, plan); };
  // Holds the record itself and does no look-up, so the flag stays readable after the run is
  // pruned from RUNS.
  hooks.cancel = [control] { return control->cancel.load(); };

  // The worker outlives this call, so it captures copies and no references.
  std::thread([run, run_id, session_id, base, hooks, text, multi_agent] {
    name_thread("run-" + run_id);
    try {
      // Read again because the mode, and perhaps the title, changed after the first read, and the
      // session may have been deleted since.
      Json fresh = db::get_session(session_id);
      if (!fresh.is_object()) throw std::runtime_error("会话不存在");
      agent::execute_run(run, fresh, hooks, text, multi_agent);
    } catch (const std::exception& e) {
      logger()->error("run crashed: {}", e.what());
      // Has its own try so that a failing store cannot keep the error event below from being
      // published.
      try {
        db::update_run(run_id, "error");
      } catch (const std::exception& e2) {
        logger()->error("run crashed: storing the status failed: {}", e2.what());
      }
      event("run_status", merged(base, Json{{"status", "error"}}));
    }
  }).detach();

  return Json{{"run_id", run_id}, {"session_id", session_id}, {"project_id", project_id}, {"status", "running"}};
}

// Accepts a positive number such as "0.5". Text without a leading number, zero and negative values
// fall back to 1800.
double plan_wait_timeout() {
  if (const char* v = std::getenv("QIVA_TEST_PLAN_TIMEOUT")) {
    char* end = nullptr;
    double s = std::strtod(v, &end);
    if (end != v && s > 0) return s;
  }
  return 1800.0;
}

Json wait_plan(const std::string& run_id, const Json&) {
  auto control = find_run(run_id);
  if (!control) return Json{{"approved", false}, {"feedback", "运行已结束"}};
  std::unique_lock<std::mutex> lk(control->mu);
  // The predicate returns at once when the decision came before the wait began, and it ignores
  // spurious wake-ups. The lock is released while waiting, so set_plan can get in.
  bool decided = control->cv.wait_for(lk, std::chrono::duration<double>(plan_wait_timeout()),
                                      [&] { return control->plan_event; });
  control->plan_event = false;  // a fresh flag for a later plan
  if (!decided) return Json{{"approved", false}, {"feedback", "等待计划审批超时"}};
  return Json{{"approved", control->plan_approved}, {"feedback", control->plan_feedback}};
}

// The decision is delivered before the audit entry is written, so the waiting worker does not
// depend on that write.
Json decide_plan(const std::string& run_id, bool approved, const std::string& feedback) {
  auto control = find_run(run_id);
  if (!control) return Json{{"ok", false}, {"error", "运行不存在"}};
  control->set_plan(approved, feedback);
  db::add_audit("plan", run_id, approved ? "计划批准" : "计划拒绝", "ok", control->session_id, control->project_id);
  return Json{{"ok", true}};
}

// Ends the things a run can be blocked on one after another: the plan wait, model streams, tool
// processes, approvals and questions. The last four report counts, which go into the reply. It
// does not wait for the worker to finish.
Json cancel_run(const std::string& run_id) {
  auto control = find_run(run_id);
  if (!control) return Json{{"ok", false}, {"error", "运行不存在"}};
  // The flag is set before the plan wait is released, so a worker woken by the rejection already
  // sees the run as cancelled.
  control->cancel = true;
  control->set_plan(false, "用户已停止");
  int streams = llm::close_run_streams(run_id);
  int processes = tools::kill_run_processes(run_id);
  int approvals = deny_run_approvals(run_id);
  int asks = release_run_asks(run_id);
  db::update_run(run_id, "cancelled");
  event("run_status", Json{{"run_id", run_id},
                           {"session_id", control->session_id},
                           {"project_id", control->project_id},
                           {"status", "cancelled"}});
  return Json{{"ok", true},         {"forced", true},         {"streams", streams},
              {"processes", processes}, {"approvals", approvals}, {"asks", asks}};
}

// Builds the context from the stored session, its project and the current settings. The callbacks
// capture ids by value, so they stay usable after this function returns.
tools::ToolContext tool_context(const std::string& session_id, const std::string& run_id,
                                std::shared_ptr<std::atomic<bool>> cancel) {
  Json session = db::get_session(session_id);
  if (!session.is_object()) throw Refusal("会话不存在");
  std::string project_id = str_of(session, "project_id");
  Json project = project_id.empty() ? Json() : db::get_project(project_id);
  Json settings = config::settings_now();

  tools::ToolContext ctx;
  std::string root = str_of(project, "root");
  // A session without a project, or a project without a root, works in the process's current
  // directory.
  ctx.root = root.empty() ? std::filesystem::path(".") : std::filesystem::path(root);
  ctx.session_id = session_id;
  ctx.project_id = project_id;
  Json ids = {{"run_id", run_id}, {"session_id", session_id}};
  // The ids are merged last, so unlike in start_run's emit hook a payload cannot replace them.
  ctx.emit = [ids](const std::string& kind, const Json& payload) { event(kind, merged(payload, ids)); };
  ctx.request_approval = [ids](const Json& payload) { return request_approval(merged(payload, ids)); };
  ctx.audit = [session_id, project_id](const std::string& action, const std::string& target,
                                       const std::string& detail, const std::string& status) {
    db::add_audit(action, target, detail, status, session_id, project_id);
  };
  Json ask_ids = {{"run_id", run_id}, {"session_id", session_id}, {"project_id", project_id}};
  ctx.ask_user = [ask_ids](const Json& payload) { return request_user_input(merged(payload, ask_ids)); };
  // A session in "readonly" mode overrides the permission level from the settings.
  ctx.permission_level =
      str_of(session, "mode") == "readonly" ? "readonly" : agent::setting_permission_level(settings);
  ctx.allow_outside = agent::setting_allow_outside(settings);
  ctx.auto_approve = agent::setting_auto_approve(settings);
  ctx.run_id = run_id;
  // The callback is set in both cases, so tools can call it without testing for an empty function.
  if (cancel)
    ctx.cancelled = [cancel] { return cancel->load(); };
  else
    ctx.cancelled = [] { return false; };
  return ctx;
}

Json run_tool_async(const std::string& session_id, const std::string& tool, const Json& args,
                    const std::string& run_id_given) {
  std::string run_id = run_id_given.empty() ? new_id("tool-", 8) : run_id_given;
  std::thread([session_id, tool, args, run_id] {
    name_thread(run_id);
    // The caller already has its run id when tool_context or the tool throws, so a failure,
    // including an unknown session, is reported as a tool_result event.
    try {
      auto flag = std::make_shared<std::atomic<bool>>(false);
      tools::ToolContext ctx = tool_context(session_id, run_id, flag);
      tools::execute_tool(ctx, tool, args.is_null() ? Json::object() : args);
    } catch (const std::exception& e) {
      logger()->error("direct tool failed: {}", e.what());
      event("tool_result", Json{{"run_id", run_id}, {"name", tool}, {"ok", false}, {"output", ""}, {"error", e.what()}});
    }
  }).detach();
  return Json{{"run_id", run_id}};
}

}  // namespace qiva::server
