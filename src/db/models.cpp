/*
 * Keeps the table of configured models: reading, inserting or updating, and deleting rows.
 * apply_model_presets fills gaps in existing rows from the built-in presets and works on the
 * caller's connection, whereas the other operations go through with_tx. It adds no rows and keeps
 * values that are already set.
 */
#include "db/models.h"

#include "config/app.h"
#include "config/tiers.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> model_rows() {
  return with_tx([](Connection& c) { return c.rows("SELECT * FROM models ORDER BY priority, id"); });
}

Json model_row(const std::string& mid) {
  return with_tx([&](Connection& c) { return c.row("SELECT * FROM models WHERE id = ?", {mid}); });
}

void upsert_model_row(const Json& r) {
  with_tx([&](Connection& c) {
    // Clears the old default before the row is written, so the new row ends up as the only
    // default. The caller must supply every key read here, because [] on a const Json cannot add a
    // missing one.
    if (r["is_default"].get<int>()) c.exec("UPDATE models SET is_default = 0");
    c.exec("INSERT INTO models (id, name, base_url, api_key, model, priority, is_default, updated_at,"
           " context_window, reasoning_effort, supports_vision, reasoning_efforts)"
           " VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"
           " ON CONFLICT(id) DO UPDATE SET name = excluded.name, base_url = excluded.base_url,"
           " api_key = excluded.api_key, model = excluded.model, priority = excluded.priority,"
           " is_default = excluded.is_default, updated_at = excluded.updated_at,"
           " context_window = excluded.context_window, reasoning_effort = excluded.reasoning_effort,"
           " supports_vision = excluded.supports_vision, reasoning_efforts = excluded.reasoning_efforts",
           {r["id"], r["name"], r["base_url"], r["api_key"], r["model"], r["priority"], r["is_default"], now(),
            r["context_window"], r["reasoning_effort"], r["supports_vision"], r["reasoning_efforts"]});
  });
}

bool set_model_effort_row(const std::string& mid, const std::string& effort) {
  return with_tx([&](Connection& c) {
    c.exec("UPDATE models SET reasoning_effort = ?, updated_at = ? WHERE id = ?", {effort, now(), mid});
    // SQLite counts matched rows even when the value stays the same, so false means that no model
    // has this id.
    return c.changes() > 0;
  });
}

void delete_model_row(const std::string& mid) {
  with_tx([&](Connection& c) { c.exec("DELETE FROM models WHERE id = ?", {mid}); });
}

static long long int_or_zero(const Json& v) { return to_int(v).value_or(0); }

void apply_model_presets(Connection& c) {
  auto rows = c.rows("SELECT id, name, model, base_url, context_window, reasoning_efforts, supports_vision FROM models");
  for (const auto& preset : config::MODEL_PRESETS()) {
    std::string k1 = text::lower(preset["model"].get<std::string>());
    std::string k2 = text::lower(preset["name"].get<std::string>());
    for (const auto& r : rows) {
      std::string m = r["model"].is_string() ? text::lower(r["model"].get<std::string>()) : "";
      std::string n = r["name"].is_string() ? text::lower(r["name"].get<std::string>()) : "";
      // Either preset label may match either column, ignoring case, so a row renamed by the user
      // is still found through its model value.
      if (m != k1 && m != k2 && n != k1 && n != k2) continue;
      std::string sets;
      Json args = Json::array();
      // A missing, zero or negative window counts as unset. Each fragment added to sets needs its
      // argument pushed in the same step, since the placeholders are bound by position.
      if (int_or_zero(r["context_window"]) <= 0) {
        sets += "context_window = ?, ";
        args.push_back(preset["context_window"]);
      }
      if (config::decode_efforts(r["reasoning_efforts"]).empty()) {
        sets += "reasoning_efforts = ?, ";
        args.push_back(config::encode_efforts(preset["reasoning_efforts"]));
      }
      if (!r["base_url"].is_string() || r["base_url"].get<std::string>().empty()) {
        sets += "base_url = ?, ";
        args.push_back(preset["base_url"]);
      }
      if (args.empty()) continue;
      // Drops the trailing ", ", so "base_url = ?, " becomes "base_url = ?". The early exit above
      // ensures there is something to drop.
      sets.resize(sets.size() - 2);
      // The id goes last to match the placeholder in the WHERE clause.
      args.push_back(r["id"]);
      c.exec("UPDATE models SET " + sets + " WHERE id = ?", args);
    }
  }
}

}  // namespace qiva::db
