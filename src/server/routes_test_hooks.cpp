// Routes that only the integration tests use, present only when the
// environment has QIVA_TEST_HOOKS=1: publish events on demand, and start a
// worker that asks for an approval or asks a question (the result comes back
// as an event), standing in for tools until real runs exist.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "server/approvals.h"
#include "server/bus.h"
#include "server/http.h"
#include "server/routes.h"

namespace qiva::server {

void register_test_hook_routes(httplib::Server& svr) {
  const char* on = std::getenv("QIVA_TEST_HOOKS");
  if (!on || std::strcmp(on, "1") != 0) return;

  // {kind, count, data}: publishes `count` events, data + {"seq": i}.
  svr.Post("/api/test/publish", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string kind = str_field(body, "kind", "test");
    long long count = field(body, "count", 1).is_number() ? field(body, "count", 1).get<long long>() : 1;
    Json data = field(body, "data", Json::object());
    if (!data.is_object()) data = Json::object();
    for (long long i = 0; i < count; ++i) {
      data["seq"] = i;
      event(kind, data);
    }
    send_json(res, {{"ok", true}});
  });
  // {payload}: request_approval on a worker; publishes test_approval_result.
  svr.Post("/api/test/approval", [](const httplib::Request& req, httplib::Response& res) {
    Json payload = field(object_body(req), "payload", Json::object());
    std::thread([payload] {
      auto v = request_approval(payload);
      event("test_approval_result", {{"title", payload.value("title", "")}, {"allowed", v.allowed}, {"reason", v.reason}});
    }).detach();
    send_json(res, {{"ok", true}});
  });
  // {payload}: request_user_input on a worker; publishes test_ask_result.
  svr.Post("/api/test/ask", [](const httplib::Request& req, httplib::Response& res) {
    Json payload = field(object_body(req), "payload", Json::object());
    std::thread([payload] {
      Json answer = request_user_input(payload);
      event("test_ask_result", {{"question", payload.value("question", "")}, {"result", answer}});
    }).detach();
    send_json(res, {{"ok", true}});
  });
  svr.Get("/api/test/subscribers", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"subscribers", BUS.subscriber_count()}});
  });
  // POST /api/test/stop/{run_id}: the two stop operations of the cancel route.
  svr.Post(R"(/api/test/stop/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string rid = path_param(req);
    send_json(res, {{"approvals", deny_run_approvals(rid)}, {"asks", release_run_asks(rid)}});
  });
}

}  // namespace qiva::server
