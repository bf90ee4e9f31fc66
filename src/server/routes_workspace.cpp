// Projects, sessions, messages and the context gauge.
#include "core/errors.h"
#include "db/records.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/workspace.h"

namespace qiva::server {

// The work that can throw Refusal, add_project and session_context, runs inside answer(); the
// other handlers call the record functions directly and send the result themselves.
void register_workspace_routes(httplib::Server& svr) {
  svr.Get("/api/projects", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"projects", Json(db::list_projects())}});
  });
  svr.Post("/api/projects", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // The project is added first, since its id is needed to list the sessions sent along with it.
    answer(res, [&] {
      Json project = add_project(body);
      return Json{{"ok", true}, {"project", project}, {"sessions", Json(db::list_sessions(project["id"]))}};
    });
  });
  svr.Patch(R"(/api/projects/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string pid = path_param(req);
    // "pinned" is the one field this route changes, and other keys in the body are ignored. The
    // project is read again afterwards, so the reply shows the stored state even when nothing was
    // changed.
    if (body.contains("pinned")) db::set_project_pinned(pid, truthy(body["pinned"]));
    send_json(res, {{"ok", true}, {"project", db::get_project(pid)}});
  });
  svr.Delete(R"(/api/projects/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    db::delete_project(path_param(req));
    send_json(res, {{"ok", true}});
  });
  svr.Get(R"(/api/projects/([^/]+)/sessions)", [](const httplib::Request& req, httplib::Response& res) {
    send_json(res, {{"sessions", Json(db::list_sessions(path_param(req)))}});
  });
  svr.Post("/api/sessions", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // Treats an empty string like a missing field, so {"title": ""} gets the default title as
    // well.
    auto text_or = [&](const char* key, const std::string& fallback) {
      std::string v = str_field(body, key, "");
      return v.empty() ? fallback : v;
    };
    // start_run compares against this same default title to decide whether the first message may
    // name the session, so the two literals must stay equal.
    Json session = db::create_session(str_field(body, "project_id", ""), text_or("title", "新的对话"),
                                      text_or("mode", "plan"), text_or("model_id", ""));
    send_json(res, {{"ok", true}, {"session", session}});
  });
  svr.Patch(R"(/api/sessions/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string sid = path_param(req);
    // Copies just the four editable keys, and of these just the ones present, so absent fields are
    // not passed on as changes. For example {"title": "A", "x": 1} becomes {"title": "A"}. Values
    // go on as received, including null.
    Json fields = Json::object();
    for (const char* key : {"title", "mode", "model_id", "pinned"})
      if (body.contains(key)) fields[key] = body[key];
    db::update_session(sid, fields);
    // Read back after the update, so the caller sees the stored session and not an echo of its
    // request.
    send_json(res, {{"ok", true}, {"session", db::get_session(sid)}});
  });
  svr.Delete(R"(/api/sessions/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    db::delete_session(path_param(req));
    send_json(res, {{"ok", true}});
  });
  svr.Get(R"(/api/sessions/([^/]+)/messages)", [](const httplib::Request& req, httplib::Response& res) {
    std::string sid = path_param(req);
    send_json(res, {{"messages", Json(db::list_messages(sid))}, {"session", db::get_session(sid)}});
  });
  svr.Get(R"(/api/sessions/([^/]+)/context)", [](const httplib::Request& req, httplib::Response& res) {
    // An unknown session makes session_context throw Refusal, hence the answer() wrapper.
    answer(res, [&] { return session_context(path_param(req)); });
  });
}

}  // namespace qiva::server
