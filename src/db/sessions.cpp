/*
 * Keeps the sessions table: creating, listing, reading, changing and deleting conversations.
 * Changes go through one function that builds its UPDATE from the fields it is given, and deleting
 * a session takes its messages with it.
 */
#include "core/clock.h"
#include "core/ids.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> list_sessions(const std::string& project_id) {
  return with_tx([&](Connection& c) {
    return c.rows("SELECT * FROM sessions WHERE project_id = ? ORDER BY updated_at DESC", {project_id});
  });
}

Json create_session(const std::string& project_id, const std::string& title, const std::string& mode,
                    const std::string& model_id) {
  double t = now();
  // pinned is not part of the insert; the 0 here repeats the column's default.
  Json rec = {{"id", new_id("sess-", 12)}, {"project_id", project_id}, {"title", title},
              {"mode", mode},             {"model_id", model_id},     {"summary", ""},
              {"created_at", t},          {"updated_at", t},          {"pinned", 0}};
  with_tx([&](Connection& c) {
    c.exec("INSERT INTO sessions (id, project_id, title, mode, model_id, summary, created_at, updated_at)"
           " VALUES (?,?,?,?,?,?,?,?)",
           {rec["id"], project_id, title, mode, model_id, "", t, t});
  });
  return rec;
}

Json get_session(const std::string& sid) {
  return with_tx([&](Connection& c) { return c.row("SELECT * FROM sessions WHERE id = ?", {sid}); });
}

void update_session(const std::string& sid, const Json& fields) {
  // These literals are the only names that reach the SQL text; keys of the caller are looked up,
  // not copied, and values are bound.
  static const char* accepted[] = {"mode",     "title",           "pinned",            "summary",
                                   "model_id", "compressed_upto", "last_prompt_tokens"};
  if (!fields.is_object()) return;
  std::string sets;
  Json args = Json::array();
  for (const char* name : accepted) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    // Names and args must grow in step. {"pinned": 1, "title": "A", "x": 2} gives "title = ?,
    // pinned = ?, updated_at = ?" with "A", 1, the time and then sid for the WHERE.
    sets += std::string(name) + " = ?, ";
    args.push_back(*it);
  }
  if (args.empty()) return;
  sets += "updated_at = ?";
  args.push_back(now());
  args.push_back(sid);
  with_tx([&](Connection& c) { c.exec("UPDATE sessions SET " + sets + " WHERE id = ?", args); });
}

void delete_session(const std::string& sid) {
  with_tx([&](Connection& c) {
    // The schema has no cascade, so messages are deleted explicitly.
    c.exec("DELETE FROM messages WHERE session_id = ?", {sid});
    c.exec("DELETE FROM sessions WHERE id = ?", {sid});
  });
}

}  // namespace qiva::db
