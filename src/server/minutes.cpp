/*
 * Turns a stored note into minutes by asking the configured models one after another and taking
 * the first completion. A missing or blank note raises Refusal, which the calling route turns into
 * an error answer. A model's failure does not reach the caller: the loop moves on and the template
 * is the last resort.
 */
#include "server/minutes.h"

#include "config/settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "db/notes.h"
#include "llm/models.h"

namespace qiva::server {

std::string minutes_template(const std::string& transcript) {
  return "## 会议纪要（本地模板）\n\n### 原始记录\n" + transcript +
         "\n\n### 待整理\n- 议题：\n- 结论：\n- 行动项：\n- 风险：\n\n（未配置可用模型，无法自动归纳；以上为本地模板。）";
}

Json make_minutes(const std::string& note_id) {
  Json note = db::get_note(note_id);
  if (note.is_null()) throw Refusal("速记不存在");
  std::string transcript = text::trim(str_of(note, "content"));
  if (transcript.empty()) throw Refusal("速记正文为空，无法生成纪要（可先补充文字）");
  // Only name, base URL, key, model and id: no window, tier or vision settings.
  std::vector<Json> records;
  for (const auto& m : llm::list_run_models())
    records.push_back({{"id", m["id"]}, {"name", m["name"]}, {"base_url", m["base_url"]},
                       {"api_key", m["api_key"]}, {"model", m["model"]}});
  // Settings are read on each call, so a newly activated model counts from the next request.
  auto clients = llm::fallback_clients(records, str_of(config::settings_now(), "active_model"));
  // Only the prompt is cut to 8000; the template further down gets the full transcript.
  Json messages = Json::array(
      {{{"role", "user"},
        {"content", "把以下速记/会议记录整理成结构化纪要：议题、结论、行动项（负责人/时间）、风险。只依据原文，禁止编造。\n\n" +
                        text::cut(transcript, 8000)}}});
  for (const auto& client : clients) {
    try {
      std::string answer = client.complete(messages, 0.2, 1200);
      return {{"ok", true}, {"minutes", answer}, {"model", client.name}};
    } catch (const std::exception& e) {
      // A failed model is only logged, so the next one gets its turn.
      log::get("qiva.server")->info("minutes model failed: {}", e.what());
    }
  }
  // Reached when every client threw or there were none. "ok" stays true, and "degraded" replaces
  // the "model" key.
  return {{"ok", true}, {"minutes", minutes_template(transcript)}, {"degraded", true}};
}

}  // namespace qiva::server
