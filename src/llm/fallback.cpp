// Building clients from model records: the fallback chain and the
// connection test.
#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "config/tiers.h"
#include "core/errors.h"
#include "core/text.h"
#include "llm/models.h"

namespace qiva::llm {

// Turns JSON model records into LLMClient values and checks whether a client gets an answer.
// client_of() maps one stored record, and fallback_clients() applies it to a list, putting the
// active model first. test_client() instead lays submitted fields over the stored record;
// test_connection() then takes a client and reports the outcome as JSON.
static std::vector<std::string> tiers_of(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& t : v)
      if (t.is_string()) out.push_back(t.get<std::string>());
  return out;
}

static LLMClient client_of(const Json& m) {
  std::string name = str_of(m, "name");
  if (name.empty()) name = str_of(m, "model");
  // A reasoning_efforts value that is absent or not an array becomes an empty list, which the
  // client reads as no restriction.
  return LLMClient(name, str_of(m, "base_url"), str_of(m, "api_key"), str_of(m, "model"), str_of(m, "id"),
                   int_of(m, "context_window"), str_of(m, "reasoning_effort"), int_of(m, "supports_vision") != 0,
                   tiers_of(m.value("reasoning_efforts", Json::array())));
}

// Records a, b, c with b active give b, a, c. If several records share the active id, the last of
// them ends up first.
std::vector<LLMClient> fallback_clients(const std::vector<Json>& models, const std::string& active_id) {
  std::vector<LLMClient> out;
  for (const auto& m : models) {
    // Without the empty check, a record that has no id would count as active.
    if (!active_id.empty() && str_of(m, "id") == active_id) out.insert(out.begin(), client_of(m));
    else out.push_back(client_of(m));
  }
  return out;
}

// The name of an exception's type, e.g. "std::runtime_error".
static std::string kind_name(const std::exception& e) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : typeid(e).name();
  // __cxa_demangle allocates with malloc, so the text is copied into `out` first; free(nullptr) is
  // harmless when it failed.
  std::free(d);
  return out;
}

Json test_connection(const LLMClient& client) {
  try {
    Json messages = Json::array({{{"role", "user"}, {"content", "只回复：连接正常"}}});
    std::string reply = text::cut(text::trim(client.complete(messages, 0.2, 128)), 120);
    // Getting through without an exception is the test, so a blank reply still counts as ok.
    return {{"ok", true}, {"reply", reply.empty() ? "连接正常" : reply}};
  } catch (const LLMError& e) {
    return {{"ok", false}, {"error", e.what()}};
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", kind_name(e) + ": " + e.what()}};
  }
}

LLMClient test_client(const Json& body) {
  std::string id = str_of(body, "id");
  if (is_official_id(id)) throw Refusal("官方内置模型由 Qiva 云端托管，密钥与接口不可见，也无需测试");
  Json prior = id.empty() ? Json() : get_model(id);
  // An empty object lets the lookups below fall back to their defaults.
  if (prior.is_null()) prior = Json::object();
  // An empty or absent field in `body` takes the stored value.
  auto pick = [&](const char* key) {
    std::string v = str_of(body, key);
    return v.empty() ? str_of(prior, key) : v;
  };
  std::string name = str_of(body, "name");
  long long window = int_of(body, "context_window");
  if (window == 0) window = int_of(prior, "context_window");
  // Here presence decides, not emptiness: a submitted "" clears the stored tier, whereas leaving
  // the key out keeps it.
  const Json& src_effort = body.contains("reasoning_effort") ? body : prior;
  const Json& src_vision = body.contains("supports_vision") ? body : prior;
  std::vector<std::string> tiers = body.contains("reasoning_efforts")
                                       ? config::decode_efforts(body["reasoning_efforts"])
                                       : tiers_of(prior.value("reasoning_efforts", Json::array()));
  return LLMClient(name.empty() ? "test" : name, pick("base_url"), pick("api_key"), pick("model"), id, window,
                   str_of(src_effort, "reasoning_effort"), truthy(src_vision.value("supports_vision", Json(false))),
                   tiers);
}

}  // namespace qiva::llm
