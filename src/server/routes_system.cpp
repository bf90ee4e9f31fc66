// Health, bootstrap, settings, logs and stats.
#include "config/app.h"
#include "config/paths.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/log.h"
#include "db/records.h"
#include "db/store.h"
#include "llm/models.h"
#include "server/bus.h"
#include "server/http.h"
#include "server/routes.h"

namespace qiva::server {

// Gathers the data for one start-up reply. The first project that db::list_projects returns
// becomes the active one, and sessions are listed for that project alone.
static Json bootstrap() {
  Json settings = config::settings_now();
  auto projects = db::list_projects();
  // With no projects this stays empty, and "sessions" below becomes an empty array without asking
  // the store.
  std::string active = projects.empty() ? "" : projects.front()["id"].get<std::string>();
  Json out = Json::object();
  out["app"] = {{"name", config::APP_NAME}, {"tagline", config::APP_TAGLINE}, {"version", config::APP_VERSION}};
  out["settings"] = settings;
  out["projects"] = Json(projects);
  out["sessions"] = active.empty() ? Json::array() : Json(db::list_sessions(active));
  out["models"] = Json(llm::list_models(true));
  out["extensions"] = Json::array();
  out["stats"] = db::stats();
  out["paths"] = db::workspace_paths();
  out["active_project"] = active;
  out["modes"] = config::MODES();
  out["permission_levels"] = config::PERMISSION_LEVELS();
  out["reasoning_tiers"] = config::REASONING_TIERS();
  return out;
}

// Lays the patch over the current settings, so keys the caller leaves out keep their values. Keys
// that DEFAULT_SETTINGS does not have are dropped. A patch that is not an object changes no key,
// yet the record is still written and the event still published.
static Json apply_settings_patch(const Json& body) {
  Json patch = body;
  // Both {"patch": {...}} and a bare object of settings are accepted. When "patch" is absent or
  // falsy, the whole body is taken as the patch.
  if (body.is_object() && body.contains("patch") && truthy(body["patch"])) patch = body["patch"];
  Json record = config::settings_now();
  const Json& defaults = config::DEFAULT_SETTINGS();
  if (patch.is_object())
    for (auto it = patch.begin(); it != patch.end(); ++it)
      if (defaults.contains(it.key())) record[it.key()] = it.value();
  db::Connection c = db::connect();
  Json written = config::write_settings(c, record);
  // Subscribers and the caller both get what write_settings returned, not the record merged here.
  event("settings_changed", {{"settings", written}});
  return written;
}

void register_system_routes(httplib::Server& svr) {
  svr.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"ok", true},
                    {"app", config::APP_NAME},
                    {"version", config::APP_VERSION},
                    {"data_dir", config::data_root().string()},
                    {"frozen", config::is_packaged()},
                    {"ts", now()}});
  });
  svr.Get("/api/bootstrap", [](const httplib::Request&, httplib::Response& res) { send_json(res, bootstrap()); });
  svr.Get("/api/settings", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"settings", config::settings_now()}});
  });
  svr.Post("/api/settings", [](const httplib::Request& req, httplib::Response& res) {
    // The body is not checked here, because apply_settings_patch tests for an object itself.
    Json written = apply_settings_patch(body_json(req));
    send_json(res, {{"ok", true}, {"settings", written}});
  });
}

void register_logs_stats_routes(httplib::Server& svr) {
  svr.Get("/api/logs", [](const httplib::Request& req, httplib::Response& res) {
    // Without the parameter 200 lines are asked for. A count above RING_CAPACITY is lowered to it,
    // so lines=50 asks for 50 and a huge number for one full ring.
    long long lines = query_int(req, "lines", 200);
    // Zero or a negative count serves the whole ring.
    size_t n = lines <= 0 ? 0 : static_cast<size_t>(std::min<long long>(lines, log::RING_CAPACITY));
    Json logs = Json::array();
    for (const auto& e : log::ring_snapshot(n))
      logs.push_back({{"ts", e.ts}, {"level", e.level}, {"logger", e.logger}, {"message", e.message}});
    send_json(res, {{"logs", logs}});
  });
  svr.Get("/api/stats", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"stats", db::stats()}, {"runs", Json(db::list_runs("", 20))}});
  });
}

}  // namespace qiva::server
