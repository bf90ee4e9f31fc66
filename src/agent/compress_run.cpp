// Keeping long conversations inside the model's window: the history
// compression stored on the session, the in-run guard of the tool loop, and
// the summary both ask the models for.
#include <cmath>

#include "agent/agent_run.h"
#include "agent/compress.h"
#include "core/log.h"
#include "core/text.h"
#include "db/records.h"

namespace qiva::agent {
namespace {

auto logger() { return log::get("qiva.agent"); }

// Serves the published threshold only, e.g. 0.7234 becomes 0.72; the decision uses the full value.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Tool and system roles are dropped, and so are user or assistant messages whose meta kind marks
// them as notices. A message without meta counts as history.
bool is_history_message(const Json& m) {
  std::string role = str_of(m, "role");
  if (role != "user" && role != "assistant") return false;
  std::string kind = m.contains("meta") ? str_of(m["meta"], "kind") : "";
  return kind != "notice" && kind != "system" && kind != "welcome";
}

}  // namespace

std::string AgentRun::_plain_content(const Json& message) { return plain_content(message); }

// Tries the first two clients at most, in chain order. An empty answer moves on silently, a
// failure moves on with a notice, and when none delivers the text is built without a model. The
// result is empty only if that fallback is empty too, which callers take as a reason to leave
// everything unchanged.
std::string AgentRun::_summarize(const std::string& transcript, const std::string& prior) {
  Json messages = Json::array({Json{{"role", "user"}, {"content", summary_prompt(transcript, prior)}}});
  auto cancel = [this] { return stopped(); };
  size_t tries = std::min<size_t>(2, clients.size());
  for (size_t i = 0; i < tries; ++i) {
    try {
      std::string answer = text::trim(clients[i].complete(messages, 0.2, 1200, run_id, cancel));
      if (!answer.empty()) return answer;
    } catch (const llm::LLMCancelled&) {
      // A stop must not count as a model failure, or the next client would be called and a
      // fallback summary stored. During a run, execute turns it into a cancelled finish.
      throw;
    } catch (const std::exception& e) {
      logger()->info("context summary failed: {}", e.what());
      emit("notice", Json{{"level", "silent"}, {"message", std::string("上下文摘要模型失败，将使用保守回退：") + e.what()}});
    }
  }
  return conservative_summary(transcript, prior);
}

// Runs before the history is composed and again after a finished run. False means that nothing was
// stored and no event was sent.
bool AgentRun::compress_context() {
  if (clients.empty()) return false;
  // The stored session is the reference for the summary and the mark; the held copy serves only
  // when the read gives no object.
  Json fresh = db::get_session(session_id);
  if (fresh.is_object()) session = fresh;
  std::string prior = text::trim(str_of(session, "summary"));
  long long since = int_of(session, "compressed_upto");
  std::vector<Json> conversation;
  for (Json& m : db::list_messages(session_id, 800, since))
    if (is_history_message(m)) conversation.push_back(std::move(m));

  CompressionDecision d = decide_history_compression(conversation, prior, context_window, compression_threshold);
  if (!d.keep_from) return false;
  size_t keep_from = *d.keep_from;

  std::vector<std::string> lines;
  // The filter above admits two roles only, so whatever is not a user message is the assistant's.
  for (size_t i = 0; i < keep_from; ++i)
    lines.push_back((str_of(conversation[i], "role") == "user" ? "用户: " : "助手: ") +
                    _plain_content(conversation[i]));
  std::string summary = _summarize(text::join(lines, "\n"), prior);
  if (summary.empty()) return false;

  std::string combined = (prior.empty() ? "" : prior + "\n\n") + "【压缩段】\n" + summary;
  // Summary and mark go into one update because they belong together: a mark moved on without its
  // summary would lose the old messages for the model. With keep_from 6 the mark is the id of
  // conversation[5], the last message folded in.
  db::update_session(session_id, Json{{"summary", text::cut(text::trim(combined), 6000)},
                                      {"compressed_upto", int_of(conversation[keep_from - 1], "id")}});
  // Reloaded so that the rest of the run works with the new summary.
  fresh = db::get_session(session_id);
  if (fresh.is_object()) session = fresh;

  // Counts the summary plus the kept messages, to set against before_tokens, which counted the
  // prior summary plus all of them.
  long long after = estimate_tokens(combined);
  for (size_t i = keep_from; i < conversation.size(); ++i) after += message_tokens(conversation[i]);
  emit("context_compressed", Json{{"scope", "history"},
                                  {"summary", summary},
                                  {"dropped", keep_from},
                                  {"kept", conversation.size() - keep_from},
                                  {"before_tokens", d.before_tokens},
                                  {"after_tokens", after},
                                  {"window", context_window},
                                  {"threshold", round2(compression_threshold)}});
  return true;
}

// Works on the list of the running call alone and stores nothing on the session. Whenever it
// cannot or need not shorten the list, it returns the messages as they came.
std::vector<Json> AgentRun::guard_messages(std::vector<Json> messages) {
  if (clients.empty() || messages.empty()) return messages;
  std::vector<Json> system, conversation;
  // System messages count towards the limit although they are never dropped; only the conversation
  // is split.
  long long cost = 0;
  for (const Json& m : messages) {
    cost += message_tokens(m);
    (str_of(m, "role") == "system" ? system : conversation).push_back(m);
  }
  if (cost <= run_hard_limit(context_window) || conversation.size() < 4) return messages;
  // This index refers to conversation, not to messages, which may also hold system entries.
  std::optional<size_t> keep_from = split_messages(conversation, run_keep_budget(context_window));
  if (!keep_from) return messages;

  std::vector<std::string> lines;
  // The cut per message keeps one huge tool output from filling the transcript, which
  // summary_prompt limits as a whole.
  for (size_t i = 0; i < *keep_from; ++i)
    lines.push_back(str_of(conversation[i], "role") + ": " + text::cut(_plain_content(conversation[i]), 2000));
  std::string summary = _summarize(text::join(lines, "\n"));
  if (summary.empty()) return messages;

  // The system messages come first, then the summary, then the kept part. One that stood among the
  // conversation, such as an approved plan, thereby moves ahead of it.
  std::vector<Json> packed = std::move(system);
  packed.push_back(Json{{"role", "system"}, {"content", "运行中上下文压缩摘要（仅含已发生事实）：\n" + summary}});
  packed.insert(packed.end(), conversation.begin() + static_cast<std::ptrdiff_t>(*keep_from), conversation.end());
  long long after = 0;
  for (const Json& m : packed) after += message_tokens(m);
  emit("context_compressed", Json{{"scope", "run"},
                                  {"summary", summary},
                                  {"dropped", *keep_from},
                                  {"kept", conversation.size() - *keep_from},
                                  {"before_tokens", cost},
                                  {"after_tokens", after},
                                  {"window", context_window},
                                  {"threshold", round2(compression_threshold)}});
  return packed;
}

// Called after finish. An exception escaping from here would reach the handlers in execute, which
// would call finish again and turn a done run into an error with a second message.
void AgentRun::maybe_compress() {
  // The run has already been reported: a failure here must not touch it.
  try {
    compress_context();
  } catch (const std::exception& e) {
    logger()->info("history compression after the run failed: {}", e.what());
  }
}

}  // namespace qiva::agent
