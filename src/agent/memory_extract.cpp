// After a run has answered: asks the first model for up to three lasting
// facts or preferences of the user and keeps them as project memories.
// Never affects the run; failures are only logged.
#include "agent/agent_run.h"
#include "agent/compress.h"
#include "core/log.h"
#include "core/text.h"
#include "db/memories.h"

namespace qiva::agent {
namespace {

// A member "as text": strings as they are, absent or null as "", anything
// else as its JSON text.
std::string text_of(const Json& item, const char* key) {
  if (!item.contains(key) || item[key].is_null()) return "";
  const Json& v = item[key];
  return v.is_string() ? v.get<std::string>() : dump_json(v);
}

}  // namespace

void AgentRun::maybe_extract_memory(const std::string& text, const std::string& answer) {
  if (clients.empty()) return;
  if (settings.is_object() && settings.contains("auto_memory") && !truthy(settings["auto_memory"])) return;
  if (text::length(text) < 40) return;
  try {
    Json messages = Json::array({Json{{"role", "user"}, {"content", memory_prompt(text, answer)}}});
    std::string reply = clients.front().complete(messages, 0.2, 400);
    std::optional<Json> items = memory_array(reply);
    if (!items) return;
    for (size_t i = 0; i < items->size() && i < 3; ++i) {
      const Json& item = (*items)[i];
      if (!item.is_object()) throw std::runtime_error("memory item is not an object");
      std::string content = text::trim(text_of(item, "content"));
      size_t n = text::length(content);
      if (n <= 4 || n >= 500) continue;
      std::string tags = text_of(item, "tags");
      db::add_memory(project_id, content, tags);
      emit("memory_added", Json{{"content", content}, {"tags", tags}});
    }
  } catch (const std::exception& e) {
    log::get("qiva.agent")->info("memory extraction skipped: {}", e.what());
  }
}

}  // namespace qiva::agent
