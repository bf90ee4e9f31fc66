// Chat and runs: starting a run from a chat message, deciding on a plan,
// stopping a run, and the list of runs.
#include "core/text.h"
#include "db/records.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/runs.h"

namespace qiva::server {

void register_chat_routes(httplib::Server& svr) {
  svr.Post("/api/chat", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string text = text::trim(str_field(body, "text"));
    Json images = field(body, "images", nullptr);
    // Blank text is accepted when images are given, so a message may consist of pictures alone. An
    // absent "images" is null and counts as none.
    if (text.empty() && !truthy(images)) return send_error(res, "消息为空");
    // start_run runs inside answer, so a Refusal from it becomes an error object instead of
    // leaving the handler.
    answer(res, [&] {
      Json out = start_run(str_field(body, "session_id"), text, str_field(body, "mode"),
                           truthy(field(body, "multi_agent", false)), "", images);
      Json answer = {{"ok", true}};
      // Copies the run's fields over the initial object; a field named "ok" in out would replace
      // the true set above.
      for (auto it = out.begin(); it != out.end(); ++it) answer[it.key()] = it.value();
      return answer;
    });
  });
  svr.Post(R"(/api/runs/([^/]+)/approve_plan)", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // An absent "approved" counts as false, so a plan is approved only by an explicit truthy
    // value.
    send_json(res, decide_plan(path_param(req), truthy(field(body, "approved", false)), str_field(body, "feedback")));
  });
  svr.Post(R"(/api/runs/([^/]+)/cancel)", [](const httplib::Request& req, httplib::Response& res) {
    send_json(res, cancel_run(path_param(req)));
  });
  svr.Get("/api/runs", [](const httplib::Request& req, httplib::Response& res) {
    // Without a limit 50 is passed; one that is not an integer raises QueryError.
    send_json(res, {{"runs", Json(db::list_runs(query_str(req, "project_id"), query_int(req, "limit", 50)))}});
  });
}

}  // namespace qiva::server
