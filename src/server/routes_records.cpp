// Memories, the audit log, notes, recordings and meeting minutes.
#include <fstream>
#include <sstream>

#include "core/mime.h"
#include "core/text.h"
#include "db/memories.h"
#include "db/notes.h"
#include "db/records.h"
#include "server/http.h"
#include "server/minutes.h"
#include "server/routes.h"
#include "server/workspace.h"

namespace qiva::server {

void register_records_routes(httplib::Server& svr) {
  svr.Get("/api/memories", [](const httplib::Request& req, httplib::Response& res) {
    send_json(res, {{"memories", Json(db::list_memories(query_str(req, "project_id")))}});
  });
  svr.Post("/api/memories", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // The trimmed text is what gets stored, and content of only whitespace is refused.
    std::string content = text::trim(str_field(body, "content"));
    if (content.empty()) return send_error(res, "记忆内容为空");
    // Without a "scope" the memory is filed under "project"; the other absent fields are passed as
    // "".
    Json memory = db::add_memory(str_field(body, "project_id"), content, str_field(body, "tags"),
                                 str_field(body, "scope", "project"));
    send_json(res, {{"ok", true}, {"memory", memory}});
  });
  svr.Delete(R"(/api/memories/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    // No result is checked, so the client gets ok unless the call throws. Deleting a note below
    // works the same way.
    db::delete_memory(path_param(req));
    send_json(res, {{"ok", true}});
  });
  svr.Get("/api/audit", [](const httplib::Request& req, httplib::Response& res) {
    // The limit is cut to 500; a negative one lists nothing.
    long long limit = std::clamp<long long>(query_int(req, "limit", 200), 0, 500);
    // The limit is already within 0 to 500 here; text that is not an integer has raised QueryError
    // before this point.
    send_json(res, {{"audit", Json(db::list_audit(limit, query_str(req, "project_id")))}});
  });
  svr.Get("/api/notes", [](const httplib::Request& req, httplib::Response& res) {
    send_json(res, {{"notes", Json(db::list_notes(query_str(req, "project_id")))}});
  });
  svr.Post("/api/notes", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string title = str_field(body, "title");
    // Only an empty title gets the placeholder; one made of spaces is kept, since the title is not
    // trimmed. An absent id goes to upsert_note as "".
    Json note = db::upsert_note(str_field(body, "id"), title.empty() ? "未命名的速记" : title,
                                str_field(body, "content"), str_field(body, "project_id"),
                                str_field(body, "session_id"), str_field(body, "audio_path"));
    send_json(res, {{"ok", true}, {"note", note}});
  });
  svr.Delete(R"(/api/notes/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    db::delete_note(path_param(req));
    send_json(res, {{"ok", true}});
  });
  svr.Post("/api/notes/audio", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // A Refusal from save_recording becomes an error object with status 200.
    answer(res, [&] { return save_recording(body); });
  });
  // Unlike the id routes, this pattern also matches slashes and an empty name, so recording_file
  // receives the whole rest of the path and decides whether it names a recording.
  svr.Get(R"(/api/audio/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    auto file = recording_file(path_param(req));
    std::ifstream in;
    if (file) in.open(*file, std::ios::binary);
    // An unopened ifstream still tests as good, so the missing name needs its own test. A name
    // that gives no file and a file that cannot be opened both answer 404, unlike the other errors
    // here, which keep status 200.
    if (!file || !in) return send_json(res, {{"error", "not found"}}, 404);
    std::stringstream ss;
    // The recording is read into memory in full before sending, so a large file costs its size for
    // each request.
    ss << in.rdbuf();
    send_body(res, ss.str(), mime_type(file->string()));
  });
  svr.Post("/api/notes/minutes", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // This worker is held for as long as the model calls last; a missing or empty note comes back
    // as an error object.
    answer(res, [&] { return make_minutes(str_field(body, "id")); });
  });
}

}  // namespace qiva::server
