// Construction of a run, its context profile, the system prompt and the
// history window the model sees.
#include "agent/agent_run.h"

#include "agent/history.h"
#include "agent/prompt.h"
#include "agent/run_settings.h"
#include "agent/tables.h"
#include "agent/tokens.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "db/memories.h"
#include "db/records.h"
#include "db/store.h"
#include "llm/models.h"
#include "tools/catalog.h"

namespace qiva::agent {
namespace {

// A non-object, a missing key and a non-string value all give "", so callers test only for empty.
// The contains check must come first, because operator[] on a const object requires the key to
// exist.
std::string str_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

// The order matters: the ids lead to the project and root, settings and mode feed the tool
// context, and the client must be chosen before the context profile is derived from it.
AgentRun::AgentRun(Json run_record, Json session_record, RunHooks hooks)
    : run(std::move(run_record)), session(std::move(session_record)), hook(std::move(hooks)) {
  run_id = str_of(run, "id");
  session_id = str_of(session, "id");
  project_id = str_of(session, "project_id");
  // A session without a project skips the lookup, and project ends up as an empty object, which
  // makes the root fall back to ".".
  Json p = project_id.empty() ? Json() : db::get_project(project_id);
  project = p.is_object() ? p : Json::object();
  root = str_of(project, "root");
  if (root.empty()) root = ".";

  settings = config::settings_now();
  // The run's own mode wins over the session's, and "plan" applies when neither names one.
  mode = str_of(run, "mode");
  if (mode.empty()) mode = str_of(session, "mode");
  if (mode.empty()) mode = "plan";

  ctx.root = root;
  ctx.session_id = session_id;
  ctx.project_id = project_id;
  // A missing hook becomes a no-op, so users of ctx.emit need no null check.
  ctx.emit = hook.emit ? hook.emit : [](const std::string&, const Json&) {};
  if (hook.request_approval) ctx.request_approval = hook.request_approval;
  // The ids are copied so that the audit callback holds no pointer to this object.
  std::string sid = session_id, pid = project_id;
  ctx.audit = [sid, pid](const std::string& action, const std::string& target, const std::string& detail,
                         const std::string& status) { db::add_audit(action, target, detail, status, sid, pid); };
  ctx.ask_user = hook.ask_user;
  // Read-only mode overrides whatever permission level the settings give.
  ctx.permission_level = mode == "readonly" ? "readonly" : setting_permission_level(settings);
  ctx.allow_outside = setting_allow_outside(settings);
  ctx.auto_approve = setting_auto_approve(settings);
  ctx.run_id = run_id;
  auto cancel = hook.cancel;
  ctx.cancelled = [cancel] { return cancel ? cancel() : false; };

  // A model chosen for the session takes precedence over the globally active one.
  std::string active_id = str_of(session, "model_id");
  if (active_id.empty()) active_id = str_of(settings, "active_model");
  clients = llm::fallback_clients(llm::list_run_models(), active_id);
  // This points into clients and is no copy, so replacing or reallocating that container leaves it
  // dangling. It is null when no model is available, and its users check for that.
  active_client = clients.empty() ? nullptr : &clients.front();

  context_window = DEFAULT_CONTEXT_WINDOW;
  supports_vision = false;
  compression_threshold = setting_compression_threshold(settings);
  refresh_context_profile();

  extensions = tools::enabled_extensions();
}

// Copies the limits of active_client into the run. Call it again whenever active_client changes,
// since the prompt and the history budget read the copies. A window of 0 counts as not configured
// and selects the default.
void AgentRun::refresh_context_profile() {
  context_window = active_client && active_client->context_window != 0 ? active_client->context_window
                                                                        : DEFAULT_CONTEXT_WINDOW;
  supports_vision = active_client && active_client->supports_vision;
}

// Adds the run id only if the caller has not set one. Fields that are not an object are replaced
// by an empty one, so the event still goes out with its run id.
void AgentRun::emit(const std::string& kind, Json fields) {
  if (!fields.is_object()) fields = Json::object();
  if (!fields.contains("run_id")) fields["run_id"] = run_id;
  if (hook.emit) hook.emit(kind, fields);
}

bool AgentRun::stopped() const { return hook.cancel && hook.cancel(); }

std::string AgentRun::system_prompt() {
  PromptInputs in;
  in.settings = settings;
  in.root = root;
  in.mode = mode;
  in.permission_level = ctx.permission_level;
  if (active_client) {
    const llm::LLMClient& c = *active_client;
    // The facts are passed by position, so this order must match the declaration of ModelFacts.
    in.model = ModelFacts{c.name,           c.model,           c.model_id,        c.base_url,
                          c.context_window, c.reasoning_effort, c.reasoning_efforts, c.supports_vision};
  }
  in.context_window = context_window;
  in.supports_vision = supports_vision;
  // The extensions were read at construction, so a change made during the run does not reach its
  // prompt.
  in.skills = skills_block(extensions);
  return compose_system_prompt(in);
}

// Memory is optional for a run: if connecting or searching throws, the error is logged and the
// text is built from the long-term memory setting alone.
std::string AgentRun::memory_context() {
  std::vector<Json> found;
  try {
    db::Connection c = db::connect();
    found = db::search_memories(c, project_id, str_of(run, "prompt"), 5);
  } catch (const std::exception& e) {
    log::get("qiva.agent")->warn("memory search failed: {}", e.what());
  }
  return memory_text(str_of(settings, "long_term_memory"), found);
}

Json AgentRun::_history_content(const Json& message) {
  std::string text = str_of(message, "content");
  // The meta check guards value(), which throws on anything but an object; without meta the images
  // are null.
  Json images = message.is_object() && message.contains("meta") && message["meta"].is_object()
                    ? message["meta"].value("images", Json())
                    : Json();
  ImageUrlFn url_of;
  if (active_client && active_client->is_official()) {
    // Official models take public URLs: the account client uploads each
    // image. Without the account service the image is left out.
    url_of = [](const std::string&, const std::string&) -> std::optional<std::string> {
      log::get("qiva.agent")->warn("official image upload failed: {}", "账号服务不可用");
      return std::nullopt;
    };
  }
  return history_content(text, images, supports_vision, url_of);
}

std::vector<Json> AgentRun::history_messages() {
  // The summary and compressed_upto may have changed since construction, so the session is read
  // again. If the lookup gives no object, the earlier record stays in use.
  Json fresh = db::get_session(session_id);
  if (fresh.is_object()) session = fresh;
  long long since = 0;
  if (session.contains("compressed_upto") && session["compressed_upto"].is_number_integer())
    since = session["compressed_upto"].get<long long>();
  std::vector<Json> stored = db::list_messages(session_id, 800, since);

  std::vector<Json> system = {Json{{"role", "system"}, {"content", system_prompt()}}};
  std::string summary = str_of(session, "summary");
  if (!summary.empty())
    system.push_back(
        Json{{"role", "system"}, {"content", "早前对话摘要（由系统压缩生成，仅包含已发生的事实）：\n" + summary}});

  std::vector<Json> conversation;
  for (const Json& m : stored) {
    std::string role = str_of(m, "role");
    if (role != "user" && role != "assistant") continue;
    std::string kind = m.contains("meta") && m["meta"].is_object() ? str_of(m["meta"], "kind") : "";
    // Notices and welcome texts are dropped before costs are computed, so they take no share of
    // the token budget.
    if (kind == "notice" || kind == "system" || kind == "welcome") continue;
    conversation.push_back(m);
  }

  // System messages are always sent whole, so their cost is settled first and the conversation is
  // fitted into what history_budget leaves.
  long long system_tokens = 0;
  for (const Json& s : system) system_tokens += message_tokens(s);
  long long budget = history_budget(context_window, system_tokens);
  std::vector<long long> costs;
  costs.reserve(conversation.size());
  // costs[i] must belong to conversation[i], because window_start returns an index used for both.
  // The estimate uses the stored text, before _history_content adds images.
  for (const Json& m : conversation)
    costs.push_back(message_tokens(Json{{"role", str_of(m, "role")}, {"content", str_of(m, "content")}}));
  size_t start = window_start(costs, budget);

  std::vector<Json> window;
  // Everything from start to the newest message is kept: with 50 messages and start 12, items 12
  // to 49 are sent. Images are prepared only for these, not for the messages left out.
  for (size_t i = start; i < conversation.size(); ++i)
    window.push_back(Json{{"role", str_of(conversation[i], "role")}, {"content", _history_content(conversation[i])}});
  attach_memory(window, memory_context());

  std::vector<Json> out = system;
  out.insert(out.end(), window.begin(), window.end());
  return out;
}

// The run lives on this stack frame and works on its own copies of the records and hooks, so
// nothing may keep a pointer to it after execute returns.
void execute_run(const Json& run, const Json& session, const RunHooks& hooks, const std::string& text,
                 bool multi_agent) {
  AgentRun agent(run, session, hooks);
  agent.execute(text, multi_agent);
}

}  // namespace qiva::agent
