// Approvals and questions: decide, answer and the two pending lists.
#include "server/approvals.h"
#include "server/http.h"
#include "server/routes.h"

namespace qiva::server {

// Strings pass unchanged and other values become their JSON text, so a decision sent as true
// arrives as "true". An absent or null field gives the fallback.
static std::string text_of(const Json& body, const char* key, const std::string& fallback) {
  Json v = field(body, key, fallback);
  return v.is_string() ? v.get<std::string>() : dump_json(v);
}

void register_approval_routes(httplib::Server& svr) {
  svr.Get("/api/approvals/pending", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"approvals", pending_approvals()}});
  });
  svr.Post(R"(/api/approvals/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // The defaults lean to refusal: an empty body, or one that is not an object, denies the
    // approval and remembers nothing.
    send_json(res, decide_approval(path_param(req), text_of(body, "decision", "deny"),
                                   truthy(field(body, "remember", false))));
  });
  svr.Get("/api/asks/pending", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"asks", pending_asks()}});
  });
  svr.Post(R"(/api/asks/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // An absent answer is handed on as "" rather than refused here; the object returned by
    // answer_user_input is sent unchanged.
    send_json(res, answer_user_input(path_param(req), text_of(body, "answer", ""), text_of(body, "via", "")));
  });
}

}  // namespace qiva::server
