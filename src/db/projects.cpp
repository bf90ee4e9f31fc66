/*
 * Keeps the projects table through with_tx and removes a project's sessions along with it.
 */
#include "core/clock.h"
#include "core/ids.h"
#include "db/records.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> list_projects() {
  return with_tx([](Connection& c) {
    return c.rows("SELECT * FROM projects ORDER BY pinned DESC, updated_at DESC");
  });
}

Json get_project(const std::string& pid) {
  return with_tx([&](Connection& c) { return c.row("SELECT * FROM projects WHERE id = ?", {pid}); });
}

Json create_project(const std::string& name, const std::string& root) {
  double t = now();
  // Built before the insert so that the generated id goes both into the row and back to the
  // caller.
  Json rec = {{"id", new_id("proj-", 10)}, {"name", name}, {"root", root},
              {"created_at", t}, {"updated_at", t}, {"pinned", 0}};
  with_tx([&](Connection& c) {
    c.exec("INSERT INTO projects (id, name, root, created_at, updated_at, pinned) VALUES (?,?,?,?,?,0)",
           {rec["id"], name, root, t, t});
  });
  return rec;
}

void set_project_pinned(const std::string& pid, bool pinned) {
  with_tx([&](Connection& c) {
    // updated_at is left alone, so pinning moves a project between the two groups of list_projects
    // without making it look recently used.
    c.exec("UPDATE projects SET pinned = ? WHERE id = ?", {pinned ? 1 : 0, pid});
  });
}

void delete_project(const std::string& pid) {
  with_tx([&](Connection& c) {
    // Sessions refer to the project by a plain column without a foreign key, so they have to be
    // removed here.
    c.exec("DELETE FROM sessions WHERE project_id = ?", {pid});
    c.exec("DELETE FROM projects WHERE id = ?", {pid});
  });
}

}  // namespace qiva::db
