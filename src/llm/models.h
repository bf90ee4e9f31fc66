// The model registry: stored model records, their masked form for the front
// end, the save and tier-switch rules, and the active-model rule. Keys are
// protected at rest and returned in plain for the program's own use.
#pragma once
#include <string>
#include <vector>

#include "core/json.h"
#include "llm/client.h"

namespace qiva::llm {

// All records by priority, then id. Masked (the service's only use): no key,
// `official`, `api_key_set`, booleans, decoded tiers, official base URL hidden.
std::vector<Json> list_models(bool mask);
// The record (key in plain) or null.
Json get_model(const std::string& mid);
// All records, normalised, keys in plain: what clients are built from.
std::vector<Json> list_run_models();
Json mask_model(const Json& record);

struct ModelFields {
  std::string id, name, base_url, api_key, model;
  long long priority = 0;
  bool is_default = false;
  long long context_window = 0;
  std::string reasoning_effort;
  bool supports_vision = false;
  Json reasoning_efforts = nullptr;  // as given; encoded on save
};
// Saves (an empty api_key keeps the stored one); returns get_model(id) or {}.
Json upsert_model(const ModelFields& f);
// Switches the selected tier; null when there is no such model or the tier
// is not offered.
Json set_model_effort(const std::string& mid, const std::string& effort);
void delete_model(const std::string& mid);

// The save route's rules: refusals throw Refusal with the user text;
// returns the saved record (unmasked) after auditing.
Json save_model(const Json& body);

// The session's model id, else the settings' active_model, if it names a
// record; otherwise the first run model; {} when there are none.
Json resolve_active_model(const Json& session);

bool is_official_id(const std::string& mid);

// A client for each record in the given order, the one whose id is
// `active_id` moved to the front.
std::vector<LLMClient> fallback_clients(const std::vector<Json>& models, const std::string& active_id);
// One short completion: {"ok": true, "reply": …} or {"ok": false, "error": …}.
Json test_connection(const LLMClient& client);
// The client the connection-test route builds from its body and the stored
// record of the body's id (refusal for official models).
LLMClient test_client(const Json& body);

}  // namespace qiva::llm
