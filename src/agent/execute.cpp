// Executing a run: the path by mode, plans and their approval, the calls
// along the fallback chain, finishing, and the three failure handlers.
#include <cxxabi.h>

#include <cmath>
#include <memory>
#include <typeinfo>

#include "agent/agent_run.h"
#include "agent/run_settings.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "db/records.h"
#include "tools/artifacts.h"

namespace qiva::agent {
namespace {

auto logger() { return log::get("qiva.agent"); }

// typeid on the reference gives the thrown type, not std::exception. __cxa_demangle allocates with
// malloc, hence the free deleter; if it fails, the mangled name is returned.
std::string kind_name(const std::exception& e) {
  int status = 0;
  const char* mangled = typeid(e).name();
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

// Tolerant reading of usage numbers: a missing key, a string or null gives 0, and a float loses
// its fraction, so 12.9 becomes 12.
long long int_of(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0;
  const Json& v = j[key];
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  return 0;
}

}  // namespace

double AgentRun::_elapsed(double started) const { return std::round((now() - started) * 100.0) / 100.0; }

// The first client whose reply is accepted ends the loop. Only LLMError moves on to the next one;
// other exceptions, apart from a cancellation, leave the method at once.
llm::ChatResult AgentRun::chat_with_fallback(const std::vector<Json>& messages, const std::vector<Json>& tools,
                                             const llm::TextCallback& on_delta,
                                             const llm::TextCallback& on_reasoning) {
  if (clients.empty()) throw llm::LLMError("尚未配置模型");
  std::string last_error;
  auto cancel = [this] { return stopped(); };
  auto on_reset = [this] { emit("assistant_reset", Json{{"reason", "网络波动，正在重连"}}); };
  for (size_t i = 0; i < clients.size(); ++i) {
    const llm::LLMClient& client = clients[i];
    try {
      llm::ChatResult result =
          client.chat(Json(messages), Json(tools), on_delta, cancel, 0.4, 4096, on_reasoning, on_reset, run_id);
      // A stream cut off while tool calls were arriving (no finish reason even
      // after the client's retries) runs none of them: the next model answers.
      if (result.finish_reason.empty() && !result.tool_calls.empty())
        throw llm::LLMError("模型输出中断，工具调用不完整");
      {
        // Set only once the reply is accepted, so finish names the model that answered and not one
        // that failed. The braces release the lock before the events go out.
        std::lock_guard<std::mutex> g(lock);
        used_model = client.name;
      }
      emit("model_used", Json{{"model", client.name}, {"model_id", client.model_id}});
      if (result.usage.is_object() && !result.usage.empty()) {
        const Json& u = result.usage;
        long long cached = u.contains("prompt_tokens_details") ? int_of(u["prompt_tokens_details"], "cached_tokens") : 0;
        long long prompt = int_of(u, "prompt_tokens");
        emit("model_usage", Json{{"model", client.name},
                                 {"model_id", client.model_id},
                                 {"prompt_tokens", prompt},
                                 {"completion_tokens", int_of(u, "completion_tokens")},
                                 {"cached_tokens", cached},
                                 {"total_tokens", int_of(u, "total_tokens")}});
        // A reply that reports no prompt tokens leaves the last stored count in place.
        if (prompt > 0) db::update_session(session_id, Json{{"last_prompt_tokens", prompt}});
      }
      return result;
    } catch (const llm::LLMCancelled&) {
      // A stop comes back as a normal result with finish reason "cancelled" and tries no further
      // model. Callers have to look at that reason or at stopped(), since nothing is thrown.
      emit("run_status", Json{{"status", "cancelled"}});
      llm::ChatResult cancelled;
      cancelled.finish_reason = "cancelled";
      return cancelled;
    } catch (const llm::LLMError& e) {
      last_error = client.name + ": " + e.what();
      logger()->warn("model fallback: {}", last_error);
      // With three clients, failures of the first two give silent notices naming the next one; the
      // third gives a visible warning and then the throw below.
      if (i + 1 < clients.size())
        emit("notice", Json{{"level", "silent"},
                            {"message", client.name + " 暂不可用，已自动切换到 " + clients[i + 1].name}});
      else
        emit("notice", Json{{"level", "warn"}, {"message", "模型 " + client.name + " 调用失败：" + e.what()}});
    }
  }
  throw llm::LLMError("所有模型均不可用。最后一次错误：" + last_error);
}

// Ends the run: an answer is stored as a message first, and the status follows, so whoever reacts
// to the status can already find the message. An empty answer stores no message and only sets the
// status. Keys the caller put in meta take precedence over those filled in here.
void AgentRun::finish(const std::string& status, const std::string& answer, Json meta) {
  if (!answer.empty()) {
    if (!meta.is_object()) meta = Json::object();
    if (!meta.contains("model")) {
      std::lock_guard<std::mutex> g(lock);
      meta["model"] = used_model;
    }
    if (!meta.contains("run_id")) meta["run_id"] = run_id;
    // The text is copied under the lock because sub-agents may still be adding to it.
    if (!meta.contains("reasoning")) {
      std::string reasoning;
      {
        std::lock_guard<std::mutex> g(lock);
        reasoning = text::trim(reasoning_total);
      }
      if (!reasoning.empty()) meta["reasoning"] = text::cut(reasoning, 30000);
    }
    // Compares the workspace with the snapshot taken at the start of the run. The snapshot is then
    // dropped, so a later finish does not collect the same files again.
    if (artifacts_before) {
      if (!meta.contains("artifacts")) {
        Json found = tools::collect_artifacts(root, *artifacts_before, ctx.artifacts ? ctx.artifacts->items() : std::vector<Json>{});
        if (found.is_array() && !found.empty()) meta["artifacts"] = found;
      }
      artifacts_before.reset();
    }
    long long message_id = db::add_message(session_id, "assistant", answer, meta);
    emit("assistant_message", Json{{"message_id", message_id}, {"content", answer}, {"meta", meta}});
  }
  db::update_run(run_id, status);
  emit("run_status", Json{{"status", status}});
}

// False means that finish has already been called, so the caller must return without finishing
// again.
bool AgentRun::_await_plan(const Json& plan, bool unrestricted, const std::string& rejected_text) {
  if (unrestricted) return true;
  // Without a wait_plan hook nobody can approve, so the plan counts as rejected.
  Json decision = hook.wait_plan ? hook.wait_plan(run_id, plan) : Json{{"approved", false}, {"feedback", ""}};
  if (truthy(decision.value("approved", Json(false)))) return true;
  // A stop while waiting ends without a message; a real rejection stores one, with the user's
  // feedback appended.
  if (stopped()) {
    finish("cancelled", "");
  } else {
    Json fb = decision.value("feedback", Json(""));
    finish("cancelled", rejected_text + (fb.is_string() ? fb.get<std::string>() : std::string()));
  }
  return false;
}

// The outer boundary of a run: a failure in _execute is turned into a finish, so the run does not
// stay in a running state. The clock starts here, so the elapsed time includes planning and
// waiting for approval.
void AgentRun::execute(const std::string& text, bool multi_agent) {
  double started = now();
  try {
    _execute(text, multi_agent, started);
  } catch (const llm::LLMCancelled&) {
    // The stop handler comes first, so that a stop is reported as cancelled and not as an error.
    finish("cancelled", "");
  } catch (const llm::LLMError& e) {
    std::string message = e.what();
    emit("notice", Json{{"level", "error"}, {"message", message}});
    finish("error",
           "模型调用失败，未能完成任务。失败原因：\n\n" + message +
               "\n\n你可以在「设置 → 模型」中检查密钥/地址，或切换回退模型。",
           Json{{"error", message}});
  } catch (const std::exception& e) {
    logger()->error("agent run failed: {}: {}", kind_name(e), e.what());
    emit("notice", Json{{"level", "error"}, {"message", std::string("运行异常：") + e.what()}});
    finish("error", "运行异常：" + kind_name(e) + ": " + e.what());
  }
}

// Picks one path: the multi-agent group, an approved plan, offline commands or the plain tool
// loop. Each way out calls finish once, directly or through _await_plan.
void AgentRun::_execute(const std::string& text, bool multi_agent, double started) {
  // 2. Settings may have changed since the run was created.
  settings = config::settings_now();
  compression_threshold = setting_compression_threshold(settings);
  // Must come before compress_context, which derives its limits from context_window and the
  // threshold.
  refresh_context_profile();
  // In readonly mode the level from the settings is not applied, so changed settings cannot widen
  // such a run.
  if (mode != "readonly") ctx.permission_level = setting_permission_level(settings);
  ctx.allow_outside = setting_allow_outside(settings);
  ctx.auto_approve = setting_auto_approve(settings);
  // Decides whether plans start without approval; they are still stored and published.
  bool unrestricted = ctx.permission_level == "unrestricted";

  // Taken before any tool runs, otherwise files made by the run would count as already there.
  artifacts_before = tools::workspace_snapshot(root);
  // Must precede history_messages, so that the window is composed from the compressed session.
  compress_context();
  emit("run_status", Json{{"status", "running"}});
  if (mode == "readonly") ctx.permission_level = "readonly";
  if (clients.empty()) emit("notice", Json{{"level", "info"}, {"message", "未配置模型：已切换到离线本地命令模式"}});

  // Set when a group plan was approved but gave no answer, so that plan mode below does not ask
  // the user a second time.
  bool planned = false;
  if (multi_agent && mode != "readonly") {
    if (clients.empty()) {
      finish("done", run_offline(text), Json{{"offline", true}});
      return;
    }
    Json plan = make_plan(text, true);
    db::update_run(run_id, "", plan);
    emit("plan", Json{{"plan", plan}, {"multi", true}, {"auto_approved", unrestricted}});
    if (!_await_plan(plan, unrestricted, "已取消：计划未获批准。")) return;
    if (auto answer = run_multi(text, plan)) {
      // Checked before the answer is used, because a stopped group returns an empty one that would
      // otherwise be reported as done.
      if (stopped()) {
        finish("cancelled", "");
        return;
      }
      std::string model;
      {
        std::lock_guard<std::mutex> g(lock);
        model = used_model;
      }
      finish("done", *answer, Json{{"multi_agent", true}, {"model", model}});
      return;
    }
    planned = true;  // answered by the single-agent path below
  }

  std::vector<Json> messages = history_messages();

  if (mode == "plan" && !planned) {
    Json plan = make_plan(text, false);
    db::update_run(run_id, "", plan);
    emit("plan", Json{{"plan", plan}, {"multi", false}, {"auto_approved", unrestricted}});
    if (!_await_plan(plan, unrestricted, "计划未获批准，未执行任何操作。")) return;
    // A plan marked offline is run as local commands even when clients exist.
    if (truthy(plan.value("offline", Json(false))) || clients.empty()) {
      finish("done", run_offline(text, plan), Json{{"offline", true}});
      return;
    }
    // Approval and steps are added after the history, as system messages, so they are the latest
    // thing the model reads before it acts.
    messages.push_back(Json{{"role", "system"}, {"content", "计划已获用户批准。请按计划执行，并在完成后给出结果摘要。"}});
    if (plan.contains("steps") && plan["steps"].is_array() && !plan["steps"].empty())
      messages.push_back(Json{{"role", "system"}, {"content", "已批准计划：\n" + dump_json(plan["steps"])}});
  }

  // Reached without a model in the modes that make no plan.
  if (clients.empty()) {
    finish("done", run_offline(text), Json{{"offline", true}, {"elapsed", _elapsed(started)}});
    return;
  }

  std::string answer = tool_loop(messages);
  // The tool loop can return normally after a stop; its text is then discarded and no message
  // stored.
  if (stopped()) {
    finish("cancelled", "");
    return;
  }
  finish("done", answer, Json{{"elapsed", _elapsed(started)}});

  // After the run is reported done.
  maybe_extract_memory(text, answer);
  // If the turn just finished took the history over the limit, it is folded now, and the next run
  // need not wait for it.
  maybe_compress();
}

}  // namespace qiva::agent
