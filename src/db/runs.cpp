/*
 * Records runs and their progress in the runs table. A run starts as 'running' with empty plan and
 * agents text, update_run fills these in as JSON text, and list_runs parses them back into values.
 * Runs still marked 'running' can be closed in bulk as 'interrupted'.
 */
#include "core/clock.h"
#include "core/ids.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

Json create_run(const std::string& session_id, const std::string& project_id, const std::string& mode,
                const std::string& prompt) {
  double t = now();
  // The returned record is smaller than the row: it has no plan_json, agents_json or updated_at.
  Json rec = {{"id", new_id("run-", 10)}, {"session_id", session_id}, {"project_id", project_id},
              {"mode", mode},            {"prompt", prompt},         {"status", "running"},
              {"created_at", t}};
  with_tx([&](Connection& c) {
    c.exec("INSERT INTO runs (id, session_id, project_id, mode, prompt, status, plan_json, agents_json,"
           " created_at, updated_at) VALUES (?,?,?,?,?,'running','','',?,?)",
           {rec["id"], session_id, project_id, mode, prompt, t, t});
  });
  return rec;
}

void update_run(const std::string& rid, const std::string& status, const Json& plan, const Json& agents) {
  double t = now();
  with_tx([&](Connection& c) {
    // Up to three updates share one transaction and one t. Only null means "leave as is" for plan
    // and agents, so an empty object or array does overwrite the stored text.
    if (!status.empty())
      c.exec("UPDATE runs SET status = ?, updated_at = ? WHERE id = ?", {status, t, rid});
    if (!plan.is_null())
      c.exec("UPDATE runs SET plan_json = ?, updated_at = ? WHERE id = ?", {dump_json(plan), t, rid});
    if (!agents.is_null())
      c.exec("UPDATE runs SET agents_json = ?, updated_at = ? WHERE id = ?", {dump_json(agents), t, rid});
  });
}

int mark_interrupted_runs() {
  return with_tx([](Connection& c) {
    // The condition looks at the status alone, so a run that is still being worked on would be
    // marked too.
    c.exec("UPDATE runs SET status = 'interrupted', updated_at = ? WHERE status = 'running'", {now()});
    return c.changes();
  });
}

std::vector<Json> list_runs(const std::string& project_id, long long limit) {
  auto rows = with_tx([&](Connection& c) {
    if (project_id.empty())
      return c.rows("SELECT * FROM runs ORDER BY created_at DESC LIMIT ?", {limit});
    return c.rows("SELECT * FROM runs WHERE project_id = ? ORDER BY created_at DESC LIMIT ?",
                  {project_id, limit});
  });
  // Readers get an object and an array whatever the columns hold: a plan_json of "[1]" parses, but
  // is no object and becomes {}.
  for (auto& r : rows) {
    Json plan = r["plan_json"].is_string() ? parse_json_or(r["plan_json"].get<std::string>(), Json::object())
                                           : Json::object();
    Json agents = r["agents_json"].is_string()
                      ? parse_json_or(r["agents_json"].get<std::string>(), Json::array())
                      : Json::array();
    r["plan_json"] = plan.is_object() ? plan : Json::object();
    r["agents_json"] = agents.is_array() ? agents : Json::array();
  }
  return rows;
}

}  // namespace qiva::db
