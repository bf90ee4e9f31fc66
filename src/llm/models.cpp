/*
 * Reads, edits and picks the model records that chat clients are built from. Rows come from the db
 * layer and pass through normalise, which turns stored integers and encoded tiers into booleans,
 * numbers and an array; the key is then either unprotected for internal use or blanked by
 * mask_model. save_model checks a request body against the prior record and hands the filled
 * fields to upsert_model, which protects the key, writes the row and reads it back. Nothing is
 * cached here, so each lookup asks the database again.
 */
#include "llm/models.h"

#include "config/settings.h"
#include "config/tiers.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "db/models.h"
#include "db/records.h"
#include "db/store.h"
#include "platform/secrets.h"

namespace qiva::llm {

bool is_official_id(const std::string& mid) { return mid.starts_with("official-"); }

static long long as_int(const Json& v) { return to_int(v).value_or(0); }

static std::string as_str(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The shared normalisation of a stored row (key left as stored).
static Json normalise(Json r) {
  r["is_default"] = as_int(r["is_default"]) != 0;
  r["supports_vision"] = as_int(r["supports_vision"]) != 0;
  r["context_window"] = as_int(r["context_window"]);
  r["reasoning_effort"] = as_str(r["reasoning_effort"]);
  Json tiers = Json::array();
  for (const auto& t : config::decode_efforts(r["reasoning_efforts"])) tiers.push_back(t);
  r["reasoning_efforts"] = tiers;
  return r;
}

static Json with_plain_key(Json r) {
  r["api_key"] = platform::unprotect(as_str(r["api_key"]));
  return r;
}

// Tests the key for emptiness before blanking it. list_models passes the row with its key still as
// stored, so masking never unprotects one.
Json mask_model(const Json& record) {
  Json out = record;
  std::string id = str_of(record, "id");
  out["official"] = is_official_id(id);
  out["api_key_set"] = !str_of(record, "api_key").empty();
  out["api_key"] = "";
  if (is_official_id(id)) out["base_url"] = "";
  return out;
}

std::vector<Json> list_models(bool mask) {
  std::vector<Json> out;
  for (auto& row : db::model_rows()) {
    Json r = normalise(row);
    out.push_back(mask ? mask_model(r) : with_plain_key(r));
  }
  return out;
}

Json get_model(const std::string& mid) {
  Json row = db::model_row(mid);
  if (row.is_null()) return nullptr;
  return with_plain_key(normalise(row));
}

std::vector<Json> list_run_models() { return list_models(false); }

Json upsert_model(const ModelFields& f) {
  std::string key = f.api_key;
  if (key.empty()) {
    // An empty key means keep the present one; it is unprotected here because the write below
    // protects whatever it is given.
    Json prior = db::model_row(f.id);
    if (!prior.is_null()) key = platform::unprotect(as_str(prior["api_key"]));
  }
  db::upsert_model_row({{"id", f.id},
                        {"name", f.name},
                        {"base_url", f.base_url},
                        {"api_key", platform::protect(key)},
                        {"model", f.model},
                        {"priority", f.priority},
                        {"is_default", f.is_default ? 1 : 0},
                        {"context_window", f.context_window},
                        {"reasoning_effort", f.reasoning_effort},
                        {"supports_vision", f.supports_vision ? 1 : 0},
                        {"reasoning_efforts", config::encode_efforts(f.reasoning_efforts)}});
  Json saved = get_model(f.id);
  return saved.is_null() ? Json::object() : saved;
}

// An empty effort skips the offered check and clears the selection. Otherwise it is trimmed and
// lowercased first, so " High " matches an offered "high".
Json set_model_effort(const std::string& mid, const std::string& effort) {
  Json rec = get_model(mid);
  if (rec.is_null()) return nullptr;
  std::string e = text::lower(text::trim(effort));
  if (!e.empty()) {
    bool offered = false;
    for (const auto& t : rec["reasoning_efforts"]) offered = offered || t == e;
    if (!offered) return nullptr;
  }
  if (!db::set_model_effort_row(mid, e)) return nullptr;
  return get_model(mid);
}

void delete_model(const std::string& mid) { db::delete_model_row(mid); }

// An integer from a body value; `strict` makes a non-number an error (the
// request then fails), otherwise it reads as 0.
static long long body_int(const Json& v, bool strict) {
  if (v.is_null()) return 0;
  auto n = to_int(v);
  if (!n && strict) throw std::invalid_argument("priority is not a number");
  return n.value_or(0);
}

// Missing and null read as ""; a value that is not a string becomes its JSON text, so the number 5
// gives "5".
static std::string body_str(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

Json save_model(const Json& body) {
  std::string id = body_str(body, "id");
  if (id.empty()) id = new_id("model-", 8);
  if (is_official_id(id)) throw Refusal("官方内置模型不可编辑（密钥与接口由服务端托管）");
  Json prior = get_model(id);
  ModelFields f;
  f.id = id;
  f.api_key = body_str(body, "api_key");
  if (f.api_key.empty() && !prior.is_null()) f.api_key = as_str(prior["api_key"]);
  f.base_url = text::trim(body_str(body, "base_url"));
  // A value that is not a number reads as 0 here and is then caught by the range check, so the
  // user gets the refusal text instead of the strict error.
  f.context_window = body_int(body.value("context_window", Json()), false);
  if (f.context_window <= 0) throw Refusal("请填写该模型的上下文长度（必填，正整数，单位为 tokens）");
  if (f.context_window > 4000000) throw Refusal("上下文长度过大：请输入 1 - 4,000,000 之间的 tokens 数");
  // A priority that is not a number fails the request before anything is written.
  f.priority = body_int(body.value("priority", Json()), true);
  // A body that carries reasoning_efforts replaces the tier list, even with an empty one; a body
  // without it keeps the prior record's tiers.
  std::vector<std::string> offered =
      body.contains("reasoning_efforts")
          ? config::decode_efforts(body["reasoning_efforts"])
          : (prior.is_null() ? std::vector<std::string>{} : config::decode_efforts(prior["reasoning_efforts"]));
  std::string selected = body_str(body, "reasoning_effort");
  if (selected.empty() && !prior.is_null()) selected = as_str(prior["reasoning_effort"]);
  selected = text::lower(text::trim(selected));
  // The selection must be one of the offered tiers: with "low" and "high" offered, "max" becomes
  // "low", the first; with none offered it becomes empty.
  if (std::find(offered.begin(), offered.end(), selected) == offered.end())
    selected = offered.empty() ? "" : offered.front();
  f.is_default = truthy(body.value("is_default", Json(false)));
  f.supports_vision = truthy(body.value("supports_vision", Json(false)));
  f.model = body_str(body, "model");
  f.name = body_str(body, "name");
  if (f.name.empty()) f.name = f.model.empty() ? "未命名模型" : f.model;
  f.reasoning_effort = selected;
  Json tiers = Json::array();
  for (const auto& t : offered) tiers.push_back(t);
  f.reasoning_efforts = tiers;
  // Saving a model as default also makes it active_model, the id that resolve_active_model uses
  // for sessions without their own.
  if (f.is_default) {
    auto c = db::connect();
    Json settings = config::read_settings(c);
    settings["active_model"] = id;
    config::write_settings(c, settings);
  }
  Json saved = upsert_model(f);
  db::add_audit("model", id, "保存模型 " + f.model, "ok");
  return saved;
}

Json resolve_active_model(const Json& session) {
  std::string id = str_of(session, "model_id");
  // The setting is read only when the session has no id. A session id that matches no record
  // therefore goes straight to the first model, not to active_model.
  if (id.empty()) id = as_str(config::settings_now()["active_model"]);
  auto models = list_run_models();
  if (!id.empty())
    for (const auto& m : models)
      if (m["id"] == id) return m;
  return models.empty() ? Json::object() : models.front();
}

}  // namespace qiva::llm
