/*
 * Reads and appends the messages of a session. Reading returns the newest ones in chronological
 * order with meta parsed; adding also refreshes the session's updated_at.
 */
#include "core/clock.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> list_messages(const std::string& sid, long long limit, long long since_id) {
  auto rows = with_tx([&](Connection& c) {
    // Descending order makes LIMIT keep the newest rows, and the reversal restores id order: of
    // ids 1 to 5 with limit 2, the query gives 5, 4 and the caller gets 4, 5.
    return c.rows("SELECT id, role, content, meta, created_at FROM messages "
                  "WHERE session_id = ? AND id > ? ORDER BY id DESC LIMIT ?",
                  {sid, since_id, limit});
  });
  std::reverse(rows.begin(), rows.end());
  for (auto& r : rows) {
    Json meta = r["meta"].is_string() ? parse_json_or(r["meta"].get<std::string>(), Json::object())
                                      : Json::object();
    // Callers can rely on an object, even if the stored text is malformed or holds another type.
    r["meta"] = meta.is_object() ? meta : Json::object();
  }
  return rows;
}

long long add_message(const std::string& sid, const std::string& role, const std::string& content,
                      const Json& meta) {
  double t = now();
  return with_tx([&](Connection& c) {
    c.exec("INSERT INTO messages (session_id, role, content, meta, created_at) VALUES (?,?,?,?,?)",
           {sid, role, content, dump_json(meta.is_null() ? Json::object() : meta), t});
    long long id = c.last_insert_id();
    c.exec("UPDATE sessions SET updated_at = ? WHERE id = ?", {t, sid});
    return id;
  });
}

}  // namespace qiva::db
