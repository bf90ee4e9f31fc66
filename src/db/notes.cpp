/*
 * Keeps notes as rows of the notes table, reached through with_tx, so the functions share no state
 * beyond the store itself.
 */
#include "db/notes.h"

#include "core/clock.h"
#include "core/ids.h"
#include "db/store.h"

namespace qiva::db {

std::vector<Json> list_notes(const std::string& project_id) {
  return with_tx([&](Connection& c) {
    if (project_id.empty()) return c.rows("SELECT * FROM notes ORDER BY updated_at DESC");
    return c.rows("SELECT * FROM notes WHERE project_id = ? ORDER BY updated_at DESC", {project_id});
  });
}

Json upsert_note(const std::string& nid, const std::string& title, const std::string& content,
                 const std::string& project_id, const std::string& session_id, const std::string& audio_path) {
  // An empty nid gets a fresh id. A given nid that no row has is inserted under that very id, so
  // saving a note that was deleted meanwhile brings it back.
  std::string id = nid.empty() ? new_id("note-", 10) : nid;
  double t = now();
  with_tx([&](Connection& c) {
    // t is bound to both times; the conflict branch leaves created_at out, so an edit moves
    // updated_at but not the stored creation time.
    c.exec("INSERT INTO notes (id, title, content, project_id, session_id, audio_path, created_at, updated_at)"
           " VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET title = excluded.title,"
           " content = excluded.content, audio_path = excluded.audio_path, updated_at = excluded.updated_at",
           {id, title, content, project_id, session_id, audio_path, t, t});
  });
  return {{"id", id},
          {"title", title},
          {"content", content},
          {"project_id", project_id},
          {"session_id", session_id},
          {"audio_path", audio_path},
          {"created_at", t},
          {"updated_at", t}};
}

void delete_note(const std::string& nid) {
  // An unknown id matches no row and the call still returns normally.
  with_tx([&](Connection& c) { c.exec("DELETE FROM notes WHERE id = ?", {nid}); });
}

Json get_note(const std::string& nid) {
  return with_tx([&](Connection& c) { return c.row("SELECT * FROM notes WHERE id = ?", {nid}); });
}

}  // namespace qiva::db
