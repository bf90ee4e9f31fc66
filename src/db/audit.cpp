/*
 * Appends entries to the audit table and lists them newest first, for one project or, with an
 * empty project id, for all.
 */
#include "core/clock.h"
#include "core/text.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

void add_audit(const std::string& action, const std::string& target, const std::string& detail,
               const std::string& status, const std::string& session_id, const std::string& project_id,
               const std::string& actor) {
  with_tx([&](Connection& c) {
    // The detail is repaired before it is cut, and AUDIT_DETAIL_MAX counts code points, not bytes.
    // Ordering the list by id keeps entries with equal ts in a definite order.
    c.exec("INSERT INTO audit (ts, action, target, detail, status, session_id, project_id, actor)"
           " VALUES (?,?,?,?,?,?,?,?)",
           {now(), action, text::sanitize_utf8(target), text::cut(text::sanitize_utf8(detail), AUDIT_DETAIL_MAX),
            status, session_id, project_id, actor});
  });
}

std::vector<Json> list_audit(long long limit, const std::string& project_id) {
  return with_tx([&](Connection& c) {
    if (project_id.empty()) return c.rows("SELECT * FROM audit ORDER BY id DESC LIMIT ?", {limit});
    return c.rows("SELECT * FROM audit WHERE project_id = ? ORDER BY id DESC LIMIT ?", {project_id, limit});
  });
}

}  // namespace qiva::db
