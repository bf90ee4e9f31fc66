// The model routes: list, save, tier switch, delete, connection test and
// activation.
#include "config/settings.h"
#include "db/records.h"
#include "db/store.h"
#include "llm/models.h"
#include "server/http.h"
#include "server/routes.h"

namespace qiva::server {

void register_models_routes(httplib::Server& svr) {
  svr.Get("/api/models", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"models", Json(llm::list_models(true))}});
  });
  svr.Post("/api/models", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // The saved record passes through mask_model before it is sent, as in the effort route below.
    // Saving happens inside answer so that a Refusal is reported as an error object.
    answer(res, [&] { return Json{{"ok", true}, {"model", llm::mask_model(llm::save_model(body))}}; });
  });
  svr.Post(R"(/api/models/([^/]+)/effort)", [](const httplib::Request& req, httplib::Response& res) {
    std::string mid = path_param(req);
    Json body = object_body(req);
    Json rec = llm::set_model_effort(mid, str_field(body, "effort"));
    // A null record means the tier was not accepted; returning here keeps the failed switch out of
    // the audit log.
    if (rec.is_null()) return send_error(res, "该思考档位未在模型设置中勾选");
    std::string tier = str_of(rec, "reasoning_effort");
    // An empty tier is written to the audit text as "默认", so the entry still names a setting.
    db::add_audit("model", mid, "思考强度切换为 " + (tier.empty() ? std::string("默认") : tier), "ok", "", "", "user");
    send_json(res, {{"ok", true}, {"model", llm::mask_model(rec)}});
  });
  svr.Delete(R"(/api/models/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string mid = path_param(req);
    // Must come before the delete, which has no such test here. The result of delete_model is not
    // looked at, so the answer is ok unless it throws.
    if (llm::is_official_id(mid)) return send_error(res, "官方内置模型不可删除");
    llm::delete_model(mid);
    send_json(res, {{"ok", true}});
  });
  // Handlers run on the worker pool, so a slow endpoint holds only this request.
  svr.Post("/api/models/test", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    // Building the client and testing it both happen inside answer, so a Refusal from either step
    // is reported the same way.
    answer(res, [&] { return llm::test_connection(llm::test_client(body)); });
  });
  svr.Post("/api/models/activate", [](const httplib::Request& req, httplib::Response& res) {
    Json body = object_body(req);
    std::string id = str_field(body, "id");
    // An empty id skips the lookup and clears the active model; only a non-empty unknown id is
    // refused.
    if (!id.empty() && llm::get_model(id).is_null()) return send_error(res, "模型不存在");
    auto c = db::connect();
    // The whole settings object is read, changed in one key and written back, so the other
    // settings are carried over.
    Json settings = config::read_settings(c);
    settings["active_model"] = id;
    config::write_settings(c, settings);
    send_json(res, {{"ok", true}, {"active_model", id}});
  });
}

}  // namespace qiva::server
